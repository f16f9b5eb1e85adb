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

// The job's Manifest, every bad line reported; false when it cannot be read or has one.
bool load_whole(JobContext& job, const SourceCheck& check, Manifest& manifest) {
    if (Error why = load_manifest(job.options.manifest, check, manifest, job.report)) {
        job.report.error(why);
        return false;
    }
    return !manifest.has_errors();
}

}  // namespace

int run_list(JobContext& job) {
    Manifest m;
    if (!load_whole(job, tree_check(job.top), m)) {
        job.report.log("the manifest has errors; nothing was changed");
        return 1;
    }
    std::string out;
    for (const auto& e : m.entries) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", e.mode);
        out += e.section + " " + e.source + " " + e.destination + " " + mode + "\n";
    }
    print(out);
    return 0;
}

int run_verify(JobContext& job) {
    Manifest m;
    return load_whole(job, tree_check(job.top), m) ? 0 : 1;
}

int run_release(JobContext& job) {
    Manifest m;
    if (Error why = load_manifest(job.options.manifest, nullptr, m, job.report)) {
        job.report.error(why);
        return 1;
    }
    if (!m.release) {
        job.report.error(job.options.manifest + " names no release");
        return 1;
    }
    print(*m.release + "\n");
    return 0;
}

}  // namespace backend
