// --disk-space: the space that the Manifest's files need on each file system, beside the
// space free there. One stat per file and one statvfs per file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <unordered_map>

#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/report.h"
#include "backend/safe_path.h"
#include "backend/tree.h"

namespace backend {

namespace {

struct FileSystem {
    std::string where;  ///< an existing directory on it
    unsigned long long need_kib = 0;
};

}  // namespace

int run_disk_space(JobContext& job) {
    Report& report = job.report;
    auto m = load_manifest(job.options.manifest, tree_check(job.top, false), report);
    if (!m || !m->errors.empty()) {
        return 1;
    }
    std::unordered_map<std::string, dev_t> device_of_dir;
    std::map<dev_t, FileSystem> systems;
    for (const auto& e : m->entries) {
        if (e.is_directory()) {
            continue;
        }
        struct stat st;
        UniqueFd source = open_beneath(job.top, e.source, O_PATH);
        if (!source || fstat(source.get(), &st) != 0) {
            report.error(with_errno("cannot read " + e.source));
            return 1;
        }
        const std::string dir = dir_of(e.destination);
        auto found = device_of_dir.find(dir);
        if (found == device_of_dir.end()) {
            // The nearest directory that exists: the file system the file will land on.
            std::string d = dir;
            struct stat ds;
            while (kind_of(d, &ds) != Kind::Dir) {
                if (d == "/") {
                    report.error("cannot tell the file system that holds " + dir);
                    return 1;
                }
                d = dir_of(d);
            }
            found = device_of_dir.emplace(dir, ds.st_dev).first;
            systems[ds.st_dev].where =
                systems[ds.st_dev].where.empty() ? d : systems[ds.st_dev].where;
        }
        systems[found->second].need_kib +=
            (static_cast<unsigned long long>(st.st_size) + 1023) / 1024 + 4;
    }
    std::string out;
    for (const auto& [device, fs] : systems) {
        struct statvfs v;
        UniqueFd where = open_dir_safely(fs.where);
        if (!where || fstatvfs(where.get(), &v) != 0) {
            report.error("cannot tell the free space of the file system that holds " + fs.where);
            return 1;
        }
        const unsigned long long free_kib =
            static_cast<unsigned long long>(v.f_bavail) * v.f_frsize / 1024;
        // Its mount point: the top of the walk up that stays on the same device.
        std::string top = fs.where;
        while (top != "/") {
            struct stat up;
            if (kind_of(dir_of(top), &up) != Kind::Dir || up.st_dev != device) {
                break;
            }
            top = dir_of(top);
        }
        char line[64];
        std::snprintf(line, sizeof line, "%llu %llu ", free_kib, fs.need_kib);
        out += line + top + "\n";
    }
    if (!out.empty() &&
        write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        return 1;
    }
    return 0;
}

}  // namespace backend
