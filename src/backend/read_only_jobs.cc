// The jobs that change nothing: --list, --verify, --release.
#include <unistd.h>

#include <cstdio>

#include "backend/jobs.h"
#include "backend/report.h"
#include "backend/tree.h"

namespace backend {

namespace {

void print(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

int run_list(JobContext& job) {
    auto m = load_manifest(job.options.manifest, tree_check(job.top), job.report);
    if (!m || !m->errors.empty()) {
        job.report.log("the manifest has errors; nothing was changed");
        return 1;
    }
    std::string out;
    for (const auto& e : m->entries) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", e.mode);
        out += e.section + " " + e.source + " " + e.destination + " " + mode + "\n";
    }
    print(out);
    return 0;
}

int run_verify(JobContext& job) {
    auto m = load_manifest(job.options.manifest, tree_check(job.top), job.report);
    return m && m->errors.empty() ? 0 : 1;
}

int run_release(JobContext& job) {
    auto m = load_manifest(job.options.manifest, nullptr, job.report);
    if (!m) {
        return 1;
    }
    if (!m->release) {
        job.report.error(job.options.manifest + " names no release");
        return 1;
    }
    print(*m->release + "\n");
    return 0;
}

}  // namespace backend
