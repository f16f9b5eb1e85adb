#include "backend/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "backend/paths.h"
#include "backend/report.h"
#include "backend/safe_path.h"

namespace backend {

namespace {}  // namespace

std::string write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return strerror(errno);
        }
        if (n == 0) {
            return strerror(EIO);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return "";
}

namespace {

// The directory that holds `path`, resolved safely, and the last step's name.
struct Place {
    int dir;
    std::string name;
};
Place place_of(const std::string& path) {
    return {cached_dir(dir_of(path)), base_of(path)};
}

}  // namespace

Kind kind_of(const std::string& path, struct stat* out) {
    struct stat st;
    const Place at = place_of(path);
    const int found = path == "/"  ? fstat(root_fd(), &st)
                      : at.dir < 0 ? -1
                                   : fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (found != 0) {
        return errno == ENOENT ? Kind::Absent : Kind::Unknown;
    }
    if (out != nullptr) {
        *out = st;
    }
    if (S_ISREG(st.st_mode)) {
        return Kind::File;
    }
    if (S_ISDIR(st.st_mode)) {
        return Kind::Dir;
    }
    if (S_ISLNK(st.st_mode)) {
        return Kind::Link;
    }
    return Kind::Other;
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string with_errno(const std::string& what) {
    return what + ": " + strerror(errno);
}

std::string read_file(const std::string& path, std::string& content) {
    const Place at = place_of(path);
    UniqueFd file(at.dir < 0 ? -1
                             : openat(at.dir, at.name.c_str(),
                                      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!file) {
        return errno == ELOOP ? "a symbolic link on the way is not followed" : strerror(errno);
    }
    return read_fd(file.get(), content);
}

std::string read_fd(int fd, std::string& content) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    content.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return strerror(errno);
        }
        if (n == 0) {
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    return "";
}

std::string write_temp(const std::string& temp, int in, const std::string& content, unsigned mode,
                       const std::string& shown) {
    crash_point();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Made with its mode (the umask is 0), unless it has bits that a write would drop.
    const bool special = (mode & 07000) != 0;
    const mode_t create = special ? 0600 : static_cast<mode_t>(mode);
    const Place at = place_of(temp);
    if (at.dir < 0) {
        return with_errno("cannot write in " + dir_of(temp));
    }
    auto open_temp = [&] {
        int fd;
        do {
            fd = ::openat(at.dir, at.name.c_str(), flags, create);
        } while (fd < 0 && errno == EINTR);
        return UniqueFd(fd);
    };
    UniqueFd out = open_temp();
    if (!out && errno == EEXIST && ::unlinkat(at.dir, at.name.c_str(), 0) == 0) {
        out = open_temp();
    }
    if (!out) {
        return with_errno("cannot write in " + dir_of(temp));
    }
    std::string why;
    if (in >= 0) {
        char buf[131072];
        bool first = true;
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                why = with_errno("cannot read the file for " + shown);
                break;
            }
            if (n == 0) {
                break;
            }
            if (std::string w = write_all(out.get(), buf, static_cast<size_t>(n)); !w.empty()) {
                why = "cannot write " + shown + ": " + w;
                break;
            }
            if (first) {
                crash_point();  // inside the copy
                first = false;
            }
        }
    } else if (std::string w = write_all(out.get(), content.data(), content.size()); !w.empty()) {
        why = "cannot write " + shown + ": " + w;
    }
    if (why.empty() && special && fchmod(out.get(), static_cast<mode_t>(mode)) != 0) {
        why = with_errno("cannot set the mode of " + shown);
    }
    if (why.empty() && flush_per_file() && fsync(out.get()) != 0) {
        why = with_errno("cannot flush " + shown);
    }
    // Delayed allocation reports a full disk at the latest here.
    if (::close(out.release()) != 0 && why.empty()) {
        why = with_errno("cannot write " + shown);
    }
    if (!why.empty()) {
        (void)::unlinkat(at.dir, at.name.c_str(), 0);
    }
    return why;
}

std::string rename_path(const std::string& from, const std::string& to) {
    crash_point();
    const Place a = place_of(from);
    const Place b = place_of(to);
    if (a.dir < 0 || b.dir < 0 || ::renameat(a.dir, a.name.c_str(), b.dir, b.name.c_str()) != 0) {
        return with_errno("cannot rename " + from + " to " + to);
    }
    return "";
}

std::string rename_new(const std::string& from, const std::string& to) {
    crash_point();
    const Place a = place_of(from);
    const Place b = place_of(to);
    if (a.dir >= 0 && b.dir >= 0 &&
        renameat2(a.dir, a.name.c_str(), b.dir, b.name.c_str(), RENAME_NOREPLACE) == 0) {
        return "";
    }
    if (a.dir >= 0 && b.dir >= 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: the destination was checked while planning.
        return rename_path(from, to);
    }
    return with_errno("cannot rename " + from + " to " + to);
}

std::string make_dir(const std::string& path, unsigned mode) {
    crash_point();
    const Place at = place_of(path);
    if (at.dir < 0 || ::mkdirat(at.dir, at.name.c_str(), 0700) != 0) {
        return with_errno("cannot make the directory " + path);
    }
    return chmod_dir(path, mode);
}

std::string chmod_dir(const std::string& path, unsigned mode) {
    crash_point();
    // The directory itself is never a link: its mode is what the Manifest names.
    const Place at = place_of(path);
    UniqueFd dir(at.dir < 0 ? -1
                            : openat(at.dir, at.name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || fchmod(dir.get(), static_cast<mode_t>(mode)) != 0) {
        return with_errno("cannot set the mode of the directory " + path);
    }
    return "";
}

std::string unlink_if_there(const std::string& path) {
    crash_point();
    const Place at = place_of(path);
    if ((at.dir < 0 && errno == ENOENT) ||
        (at.dir >= 0 && (::unlinkat(at.dir, at.name.c_str(), 0) == 0 || errno == ENOENT))) {
        return "";
    }
    const int error = errno;
    // A read-only file system refuses even the removal of what is not there.
    if (kind_of(path) == Kind::Absent) {
        return "";
    }
    errno = error;
    return with_errno("cannot remove " + path);
}

std::string remove_dir(const std::string& path, bool& not_empty) {
    not_empty = false;
    crash_point();
    const Place at = place_of(path);
    if (at.dir < 0 && errno == ENOENT) {
        return "";
    }
    forget_dir(path);
    if ((at.dir >= 0 && ::unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0) ||
        errno == ENOENT) {
        return "";
    }
    if (errno == ENOTEMPTY || errno == EEXIST) {
        not_empty = true;
        return "";
    }
    return with_errno("cannot remove the directory " + path);
}

std::string sync_dir(const std::string& path) {
    crash_point();
    UniqueFd dir = open_dir_safely(path);
    if (!dir) {
        return with_errno("cannot open the directory " + path);
    }
    if (fsync(dir.get()) != 0) {
        return with_errno("cannot flush the directory " + path);
    }
    return "";
}

bool flush_per_file() {
    static const bool per_file = [] {
        const char* how = getenv("INSTALLER_CLI_FLUSH");
        return how != nullptr && std::strcmp(how, "per-file") == 0;
    }();
    return per_file;
}

Flusher::Flusher(const std::vector<std::string>& dirs) : dirs_(dirs) {
    if (flush_per_file()) {
        return;
    }
    std::map<dev_t, std::string> by_device;
    for (const auto& dir : dirs) {
        // A directory that the job is yet to make lands on the file system of its parent.
        std::string existing = dir;
        struct stat st;
        while (kind_of(existing, &st) != Kind::Dir) {
            if (existing == "/" || existing == ".") {
                break;
            }
            existing = dir_of(existing);
        }
        by_device.emplace(st.st_dev, existing);
    }
    for (const auto& [device, dir] : by_device) {
        UniqueFd fd = open_dir_safely(dir);
        if (!fd && open_error_.empty()) {
            open_error_ = with_errno("cannot open the directory " + dir);
        }
        systems_.emplace_back(dir, std::move(fd));
    }
}

std::string Flusher::flush() {
    crash_point();
    if (!open_error_.empty()) {
        return open_error_;
    }
    if (flush_per_file()) {
        for (const auto& dir : dirs_) {
            if (kind_of(dir) != Kind::Dir) {
                continue;
            }
            if (std::string why = sync_dir(dir); !why.empty()) {
                return why;
            }
        }
        return "";
    }
    for (const auto& [dir, fd] : systems_) {
        if (fd && syncfs(fd.get()) != 0) {
            return with_errno("cannot flush the file system of " + dir);
        }
    }
    return "";
}

void sweep_dir(const std::string& dir, const std::unordered_set<std::string>& spare,
               Report& report) {
    const int fd = cached_dir(dir);
    const int copy = fd < 0 ? -1 : dup(fd);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (d == nullptr) {
        if (copy >= 0) {
            (void)::close(copy);
        }
        return;
    }
    rewinddir(d);
    std::vector<std::string> found;
    while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, kOwnPrefix, std::strlen(kOwnPrefix)) == 0) {
            found.emplace_back(e->d_name);
        }
    }
    closedir(d);
    const std::string prefix = dir == "/" ? "" : dir;
    for (const auto& name : found) {
        const std::string path = prefix + "/" + name;
        if (spare.count(path) != 0) {
            continue;
        }
        if (kind_of(path) == Kind::Dir) {
            continue;
        }
        crash_point();
        if (::unlinkat(fd, name.c_str(), 0) == 0) {
            report.log("removed " + path + ", left over by an interrupted run");
        }
    }
}

}  // namespace backend
