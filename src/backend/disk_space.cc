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

namespace {

// The need of each file system that the Manifest's files go to.
class Needs {
  public:
    Needs(const std::string& top, Report& report) : top_(top), report_(report) {}

    // A file of the tree at `destination`: its size rounded up to KiB, plus 4 KiB.
    bool add(const Entry& e) {
        struct stat st;
        if (!stat_beneath(top_, e.source, st)) {
            report_.error(with_errno("cannot read " + e.source));
            return false;
        }
        const dev_t* device = device_of(dir_of(e.destination));
        if (device == nullptr) {
            return false;
        }
        systems_[*device].need_kib +=
            (static_cast<unsigned long long>(st.st_size) + 1023) / 1024 + 4;
        return true;
    }

    // "FREE_KIB NEED_KIB MOUNT_POINT" for each file system; false when one cannot be told.
    bool lines(std::string& out) const {
        for (const auto& [device, fs] : systems_) {
            struct statvfs v;
            UniqueFd where = open_dir_safely(fs.where);
            if (!where || fstatvfs(where.get(), &v) != 0) {
                report_.error("cannot tell the free space of the file system that holds " +
                              fs.where);
                return false;
            }
            const unsigned long long free_kib =
                static_cast<unsigned long long>(v.f_bavail) * v.f_frsize / 1024;
            char line[64];
            std::snprintf(line, sizeof line, "%llu %llu ", free_kib, fs.need_kib);
            out += line + mount_point(fs.where, device) + "\n";
        }
        return true;
    }

  private:
    // The device of the nearest directory above a file that exists: where the file will land.
    const dev_t* device_of(const std::string& dir) {
        if (auto found = device_of_dir_.find(dir); found != device_of_dir_.end()) {
            return &found->second;
        }
        std::string d = dir;
        struct stat ds;
        while (kind_of(d, &ds) != Kind::Dir) {
            if (d == "/") {
                report_.error("cannot tell the file system that holds " + dir);
                return nullptr;
            }
            d = dir_of(d);
        }
        if (FileSystem& fs = systems_[ds.st_dev]; fs.where.empty()) {
            fs.where = d;
        }
        return &device_of_dir_.emplace(dir, ds.st_dev).first->second;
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
    Report& report_;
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
    Needs needs(job.top, job.report);
    for (const auto& e : m.entries) {
        if (!e.is_directory() && !needs.add(e)) {
            return 1;
        }
    }
    std::string out;
    if (!needs.lines(out)) {
        return 1;
    }
    return write_all(STDOUT_FILENO, out.data(), out.size()) ? 1 : 0;
}

}  // namespace backend
