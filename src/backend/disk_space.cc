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

// The need of each file system that the Manifest's files go to.
class Needs {
  public:
    explicit Needs(const std::string& top) : top_(top) {}

    // A file of the tree at `destination`: its size rounded up to KiB, plus 4 KiB.
    Error add(const Entry& e) {
        const Result<struct stat> st = stat_beneath(top_, e.source);
        if (!st) {
            return Error::from_errno("cannot read " + e.source, st.error().code());
        }
        dev_t device;
        if (Error why = device_of(dir_of(e.destination), device)) {
            return why;
        }
        systems_[device].need_kib +=
            (static_cast<unsigned long long>(st->st_size) + 1023) / 1024 + 4;
        return {};
    }

    // "FREE_KIB NEED_KIB MOUNT_POINT" for each file system.
    Error lines(std::string& out) const {
        for (const auto& [device, fs] : systems_) {
            struct statvfs v;
            const Result<UniqueFd> where = open_dir_safely(fs.where);
            if (!where || fstatvfs(where->get(), &v) != 0) {
                return Error::because("cannot tell the free space of the file system that holds " +
                                      fs.where);
            }
            const unsigned long long free_kib =
                static_cast<unsigned long long>(v.f_bavail) * v.f_frsize / 1024;
            char line[64];
            std::snprintf(line, sizeof line, "%llu %llu ", free_kib, fs.need_kib);
            out += line + mount_point(fs.where, device) + "\n";
        }
        return {};
    }

  private:
    // The device of the nearest directory above a file that exists: where the file will land.
    Error device_of(const std::string& dir, dev_t& device) {
        if (auto found = device_of_dir_.find(dir); found != device_of_dir_.end()) {
            device = found->second;
            return {};
        }
        std::string d = dir;
        struct stat ds;
        while (kind_of(d, &ds) != Kind::Dir) {
            if (d == "/") {
                return Error::because("cannot tell the file system that holds " + dir);
            }
            d = dir_of(d);
        }
        if (Error why = kernel_fs_refusal(d)) {
            return why;
        }
        if (FileSystem& fs = systems_[ds.st_dev]; fs.where.empty()) {
            fs.where = d;
        }
        device = ds.st_dev;
        device_of_dir_.emplace(dir, device);
        return {};
    }

    // The top of the walk up from `where` that stays on `device`.
    static std::string mount_point(std::string where, dev_t device) {
        while (where != "/") {
            struct stat up;
            if (kind_of(dir_of(where), &up) != Kind::Dir || up.st_dev != device) {
                break;
            }
            where = dir_of(where);
        }
        return where;
    }

    const std::string& top_;
    std::unordered_map<std::string, dev_t> device_of_dir_;
    std::map<dev_t, FileSystem> systems_;
};

}  // namespace

int run_disk_space(JobContext& job) {
    Manifest m;
    if (Error why =
            load_manifest(job.options.manifest, tree_check(job.top, false), m, job.report)) {
        job.report.error(why);
        return 1;
    }
    if (m.has_errors()) {
        return 1;
    }
    Needs needs(job.top);
    std::string out;
    for (const auto& e : m.entries) {
        if (Error why = e.is_directory() ? Error() : needs.add(e)) {
            job.report.error(why);
            return 1;
        }
    }
    if (Error why = needs.lines(out)) {
        job.report.error(why);
        return 1;
    }
    return write_all(STDOUT_FILENO, out.data(), out.size()) ? 1 : 0;
}

}  // namespace backend
