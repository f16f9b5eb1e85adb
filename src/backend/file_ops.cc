#include "backend/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "backend/flusher.h"
#include "backend/paths.h"
#include "backend/report.h"
#include "backend/safe_path.h"
#include "backend/sha256.h"
#include "base/append_file.h"
#include "base/unique_stream.h"
#include "base/write_all.h"

namespace backend {

Error write_all(int fd, const char* data, size_t size) {
    if (const int error = base::write_all(fd, data, size); error != 0) {
        return Error::because(strerror(error));
    }
    return {};
}

namespace {

// The directory that holds `path`, resolved safely, and the last step's name.
struct Place {
    Result<int> dir;
    std::string name;
};
Place place_of(const std::string& path) {
    return {cached_dir(dir_of(path)), base_of(path)};
}

// The errno of the first of two places that could not be reached, the last one tried when
// both failed.
int place_error(const Place& a, const Place& b) {
    return !b.dir ? b.dir.error().code() : a.dir.error().code();
}

// The same for a change there, which the next flush of the directory's names must cover.
Place change_at(const std::string& path) {
    note_changed(dir_of(path));
    return place_of(path);
}

}  // namespace

Result<Kind> look_at(const std::string& path, struct stat* out) {
    struct stat st;
    const Place at = place_of(path);
    if (path != "/" && !at.dir) {
        if (at.dir.error().code() == ENOENT) {
            return Kind::Absent;
        }
        return at.dir.error();
    }
    const int found = path == "/" ? fstat(root_fd(), &st)
                                  : fstatat(*at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (found != 0) {
        if (errno == ENOENT) {
            return Kind::Absent;
        }
        return Error::from_errno("cannot look at " + path);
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

Kind kind_of(const std::string& path, struct stat* out) {
    const Result<Kind> kind = look_at(path, out);
    if (!kind) {
        errno = kind.error().code();
        return Kind::Unknown;
    }
    return *kind;
}

Error close_checked(UniqueFd fd, const std::string& what) {
    if (::close(fd.release()) != 0) {
        return Error::from_errno(what);
    }
    return {};
}

Error read_file(const std::string& path, std::string& content) {
    const Place at = place_of(path);
    UniqueFd file(!at.dir ? -1
                          : openat(*at.dir, at.name.c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!file) {
        const int code = at.dir ? errno : at.dir.error().code();
        return Error::because(
            "cannot read " + path + ": " +
            (code == ELOOP ? "a symbolic link on the way is not followed" : strerror(code)));
    }
    return read_fd(file.get(), content, path);
}

namespace {

// Reads `fd` to its end through `buf`, handing each chunk to `take`, which may stop it with an
// Error; a read that fails is "WHAT: why".
Error read_chunks(int fd, char* buf, size_t size, const std::string& what,
                  const std::function<Error(const char* data, size_t n)>& take) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::from_errno(what);
        }
        if (n == 0) {
            return {};
        }
        if (Error why = take(buf, static_cast<size_t>(n))) {
            return why;
        }
    }
}

}  // namespace

Error read_fd(int fd, std::string& content, const std::string& shown) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Error::because("cannot read " + shown + ": not a regular file");
    }
    content.clear();
    content.reserve(static_cast<size_t>(st.st_size));  // read at once, not grown by doubling
    char buf[65536];
    return read_chunks(fd, buf, sizeof buf, "cannot read " + shown,
                       [&content](const char* data, size_t n) {
                           content.append(data, n);
                           return Error();
                       });
}

namespace {

// Copies the open file `in`, of `size` bytes when it was looked at, to `out`; `shown` names
// the destination in the error. With a `digest`, what was copied must have it; without one the
// kernel copies (a small file in one call) unless it cannot.
// The first piece copied is a crash point of the tests' build.
class CopyStart {
  public:
    void copied() {
        if (first_) {
            crash_point();  // inside the copy
            first_ = false;
        }
    }
    bool first() const { return first_; }

  private:
    bool first_ = true;
};

// The kernel's copy of `size` bytes: true when it did it (or failed: `why`), false when this
// file cannot be copied so and is to be read and written instead.
bool send_file(int in, off_t size, int out, const std::string& shown, CopyStart& start,
               Error& why) {
    for (off_t left = size; left > 0;) {
        const ssize_t n = sendfile(out, in, nullptr, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && start.first() && (errno == EINVAL || errno == ENOSYS)) {
            return false;
        }
        if (n < 0) {
            why = Error::because("cannot write " + shown + ": " + strerror(errno));
            return true;
        }
        start.copied();
        left -= n;
        if (n == 0 || left == 0) {
            return true;  // all of it, or all there is now
        }
    }
    return false;
}

Error copy_file(int in, off_t size, int out, const std::string& shown, const std::string& digest) {
    CopyStart start;
    if (Error why; digest.empty() && send_file(in, size, out, shown, start, why)) {
        return why;
    }
    char buf[131072];
    Sha256 sum;
    off_t got = 0;
    Error why;
    // Up to the size it had when it was looked at: no read to find the end.
    while (size == 0 || got < size) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = Error::from_errno("cannot read the file for " + shown);
            break;
        }
        if (n == 0) {
            break;
        }
        if (!digest.empty()) {
            sum.update(buf, static_cast<size_t>(n));
        }
        if (Error e = write_all(out, buf, static_cast<size_t>(n))) {
            why = Error::because("cannot write " + shown + ": " + e.why());
            break;
        }
        start.copied();
        got += n;
    }
    if (!why && !digest.empty() && sum.hex() != digest) {
        return Error::from_errno("the file for " + shown + " is not the one listed", EBADMSG);
    }
    return why;
}

// The data of a new file, its mode when it has bits that a write would drop, and (per file)
// its flush; then the Flusher takes it, and closes it (under delayed allocation a full disk
// may show only at the close).
Error fill_file(UniqueFd out, int in, off_t size, const std::string& content, unsigned mode,
                const std::string& shown, const std::string& digest, Flusher& flusher) {
    Error why = in >= 0 ? copy_file(in, size, out.get(), shown, digest) : Error();
    if (in < 0) {
        if (Error e = write_all(out.get(), content.data(), content.size())) {
            why = Error::because("cannot write " + shown + ": " + e.why());
        }
    }
    if (!why && (mode & 07000) != 0 && fchmod(out.get(), static_cast<mode_t>(mode)) != 0) {
        why = Error::from_errno("cannot set the mode of " + shown);
    }
    if (!why && flush_mode() == FlushMode::PerFile && fsync(out.get()) != 0) {
        why = Error::from_errno("cannot flush " + shown);
    }
    if (why) {
        (void)close_checked(std::move(out), shown);
        return why;
    }
    return flusher.hold(std::move(out), shown, in >= 0 ? size : static_cast<off_t>(content.size()));
}

}  // namespace

Error write_temp(const std::string& temp, int in, off_t size, const std::string& content,
                 unsigned mode, const std::string& shown, const std::string& digest,
                 Flusher& flusher) {
    crash_point();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Made with its mode (the umask is 0), unless it has bits that a write would drop.
    const mode_t create = (mode & 07000) != 0 ? 0600 : static_cast<mode_t>(mode);
    const Place at = change_at(temp);
    if (!at.dir) {
        return Error::from_errno("cannot write in " + dir_of(temp), at.dir.error().code());
    }
    auto open_temp = [&] {
        int fd;
        do {
            fd = ::openat(*at.dir, at.name.c_str(), flags, create);
        } while (fd < 0 && errno == EINTR);
        return UniqueFd(fd);
    };
    UniqueFd out = open_temp();
    if (!out && errno == EEXIST && ::unlinkat(*at.dir, at.name.c_str(), 0) == 0) {
        out = open_temp();
    }
    if (!out) {
        return Error::from_errno("cannot write in " + dir_of(temp));
    }
    Error why = fill_file(std::move(out), in, size, content, mode, shown, digest, flusher);
    if (why) {
        (void)::unlinkat(*at.dir, at.name.c_str(), 0);
    }
    return why;
}

Error rename_path(const std::string& from, const std::string& to) {
    crash_point();
    const Place a = change_at(from);
    const Place b = change_at(to);
    if (!a.dir || !b.dir) {
        return Error::from_errno("cannot rename " + from + " to " + to, place_error(a, b));
    }
    if (::renameat(*a.dir, a.name.c_str(), *b.dir, b.name.c_str()) != 0) {
        return Error::from_errno("cannot rename " + from + " to " + to);
    }
    return {};
}

Error rename_new(const std::string& from, const std::string& to) {
    crash_point();
    const Place a = change_at(from);
    const Place b = change_at(to);
    if (!a.dir || !b.dir) {
        return Error::from_errno("cannot rename " + from + " to " + to, place_error(a, b));
    }
    if (renameat2(*a.dir, a.name.c_str(), *b.dir, b.name.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without RENAME_NOREPLACE: the destination was checked while planning.
        return rename_path(from, to);
    }
    return Error::from_errno("cannot rename " + from + " to " + to);
}

Error make_dir(const std::string& path, unsigned mode) {
    crash_point();
    const Place at = change_at(path);
    if (!at.dir) {
        return Error::from_errno("cannot make the directory " + path, at.dir.error().code());
    }
    if (::mkdirat(*at.dir, at.name.c_str(), 0700) != 0) {
        return Error::from_errno("cannot make the directory " + path);
    }
    return chmod_dir(path, mode);
}

Error chmod_dir(const std::string& path, unsigned mode) {
    crash_point();
    // The directory itself is never a link: its mode is what the Manifest names.
    note_changed(path);
    const Place at = place_of(path);
    const std::string what = "cannot set the mode of the directory " + path;
    if (!at.dir) {
        return Error::from_errno(what, at.dir.error().code());
    }
    UniqueFd dir(openat(*at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || fchmod(dir.get(), static_cast<mode_t>(mode)) != 0) {
        return Error::from_errno(what);
    }
    return {};
}

Error unlink_if_there(const std::string& path) {
    crash_point();
    const Place at = change_at(path);
    const int code = !at.dir                                        ? at.dir.error().code()
                     : ::unlinkat(*at.dir, at.name.c_str(), 0) == 0 ? 0
                                                                    : errno;
    if (code == 0 || code == ENOENT) {
        return {};
    }
    Error why = Error::from_errno("cannot remove " + path, code);
    // A read-only file system refuses even the removal of what is not there.
    if (kind_of(path) == Kind::Absent) {
        return {};
    }
    return why;
}

Error remove_dir(const std::string& path) {
    crash_point();
    const Place at = change_at(path);
    if (!at.dir && at.dir.error().code() == ENOENT) {
        return {};
    }
    forget_dir(path);
    const int code = !at.dir ? at.dir.error().code()
                     : ::unlinkat(*at.dir, at.name.c_str(), AT_REMOVEDIR) == 0 ? 0
                                                                               : errno;
    if (code == 0 || code == ENOENT) {
        return {};
    }
    return Error::from_errno("cannot remove the directory " + path,
                             code == EEXIST ? ENOTEMPTY : code);
}

Error kernel_fs_refusal(const std::string& dir) {
    const Result<int> fd = cached_dir(dir);
    if (!fd) {
        return fd.error();
    }
    if (!base::on_kernel_file_system(*fd)) {
        return {};
    }
    return Error::because(dir +
                          " is on one of the kernel's file systems (such as /proc or /sys), "
                          "not on a disk: nothing is installed there");
}

Error sync_dir(const std::string& path) {
    crash_point();
    const Result<UniqueFd> dir = open_dir_safely(path);
    if (!dir) {
        return dir.error();
    }
    if (fsync(dir->get()) != 0) {
        return Error::from_errno("cannot flush the directory " + path);
    }
    return {};
}

void sweep_dir(const std::string& dir, const std::unordered_set<std::string>& spare,
               Report& report) {
    const Result<int> fd = cached_dir(dir);
    UniqueFd copy(fd ? dup(*fd) : -1);
    base::UniqueDir d(copy ? fdopendir(copy.get()) : nullptr);
    if (!d) {
        return;
    }
    (void)copy.release();  // the stream's now
    rewinddir(d.get());
    std::vector<std::string> found;
    while (struct dirent* e = readdir(d.get())) {
        if (std::strncmp(e->d_name, kOwnPrefix, std::strlen(kOwnPrefix)) == 0) {
            found.emplace_back(e->d_name);
        }
    }
    d.reset();
    const std::string prefix = dir == "/" ? "" : dir;
    for (const auto& name : found) {
        std::string path = prefix;
        path.append("/").append(name);
        if (spare.count(path) != 0) {
            continue;
        }
        if (kind_of(path) == Kind::Dir) {
            continue;
        }
        crash_point();
        note_changed(dir);
        if (::unlinkat(*fd, name.c_str(), 0) == 0) {
            report.log("removed " + path + ", left over by an interrupted run");
        }
    }
}

}  // namespace backend
