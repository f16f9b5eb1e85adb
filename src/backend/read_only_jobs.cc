// The jobs that change nothing: --list, --verify, --release, --drift.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/paths.h"
#include "backend/report.h"
#include "backend/sha256.h"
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

// What differs at an installed file from the tree's copy of it: "" when nothing.
std::string file_drift(const std::string& top, const Entry& e) {
    struct stat st {};
    if (kind_of(e.destination, &st) != Kind::File) {
        return "missing";
    }
    std::string installed;
    std::string shipped;
    if (read_file(e.destination, installed) || read_tree_file(top, e.source, shipped)) {
        return "unreadable";
    }
    if (sha256_hex(installed) != sha256_hex(shipped)) {
        return "changed";
    }
    return (st.st_mode & 07777) != e.mode ? "mode" : "";
}

int run_drift(JobContext& job) {
    // Only the release that is installed can tell what its files should be: the installed
    // record must be this Manifest, word for word.
    std::string installed;
    if (Error why = read_file(kMarker, installed)) {
        job.report.error(why);
        return 1;
    }
    Manifest m;
    if (!load_whole(job, tree_check(job.top), m)) {
        return 1;
    }
    if (installed != m.text) {
        job.report.error(std::string(kMarker) + " is not " + job.options.manifest +
                         ": another release is installed");
        return 1;
    }
    // Configuration files are the administrator's to edit.
    std::string out;
    for (const auto& e : m.entries) {
        if (e.is_directory() || e.section == "config") {
            continue;
        }
        if (const std::string what = file_drift(job.top, e); !what.empty()) {
            out += what + " " + e.destination + "\n";
        }
    }
    print(out);
    return 0;
}

}  // namespace backend
