#include "base/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/unique_fd.h"

namespace base {

namespace {

constexpr size_t kMaxPath = 4096;

}  // namespace

// File systems that are the kernel's interfaces, not storage.
bool on_kernel_file_system(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) {
        return true;  // what cannot be told is not written to
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x9fa0UL:      // proc
        case 0x62656572UL:  // sysfs
        case 0x64626720UL:  // debugfs
        case 0x74726163UL:  // tracefs
        case 0x73636673UL:  // securityfs
        case 0x27e0ebUL:    // cgroup
        case 0x63677270UL:  // cgroup2
        case 0x62656570UL:  // configfs
        case 0xcafe4a11UL:  // bpf
        case 0xde5e81e4UL:  // efivarfs
        case 0x6165676cUL:  // pstore
        case 0xf97cff8cUL:  // selinuxfs
        case 0x1cd1UL:      // devpts
            return true;
        default:
            return false;
    }
}

namespace {

// A sticky directory that everyone may write to: /tmp, /var/tmp, /dev/shm, /run/lock.
bool shared_sticky(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The kernel's protected_symlinks rule for the link `link` in the directory `dir`.
bool may_follow(int dir, const struct stat& link) {
    struct stat d;
    if (fstat(dir, &d) != 0) {
        return false;
    }
    return !shared_sticky(d) || link.st_uid == geteuid() || link.st_uid == d.st_uid;
}

// The kernel's protected_regular (and protected_fifos) rule for anything but a link or a
// directory, and no file there with a second name (a hard link that another user made to a
// file of root's).
bool may_write(int dir, const struct stat& file) {
    struct stat d;
    if (fstat(dir, &d) != 0) {
        return false;
    }
    if (!shared_sticky(d)) {
        return true;
    }
    if (file.st_uid != geteuid() && file.st_uid != d.st_uid) {
        return false;
    }
    return !S_ISREG(file.st_mode) || file.st_nlink <= 1;
}

int fail(int error) {
    errno = error;
    return -1;
}

// As fail, with `fd` closed first.
int fail(int error, UniqueFd& fd) {
    fd.reset();
    return fail(error);
}

// The directory `name` in `dir` (O_PATH), following a link there only when the rule allows.
int open_step(int dir, const char* name) {
    int fd = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) {
        return fd;
    }
    const int error = errno;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        return fail(error);
    }
    if (!may_follow(dir, st)) {
        return fail(EACCES);
    }
    return openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool is_name_of_file(const char* name) {
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

int open_parent_directory(const char* path, const char** name) {
    const size_t len = strnlen(path, kMaxPath);
    if (len == 0 || len >= kMaxPath || path[len - 1] == '/') {
        return fail(len >= kMaxPath ? ENAMETOOLONG : EISDIR);
    }
    char copy[kMaxPath];
    memcpy(copy, path, len + 1);
    UniqueFd dir(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const char* last = copy;
    for (char* at = copy; dir;) {
        char* slash = strchr(at, '/');
        if (slash == nullptr) {
            last = at;
            break;
        }
        *slash = '\0';
        if (*at != '\0') {
            UniqueFd next(open_step(dir.get(), at));
            const int error = errno;
            dir = std::move(next);
            if (!dir) {
                return fail(error);
            }
        }
        at = slash + 1;
    }
    if (!dir) {
        return -1;
    }
    if (!is_name_of_file(last)) {
        return fail(EISDIR, dir);
    }
    *name = path + (last - copy);
    return dir.release();
}

namespace {

// O_NONBLOCK: a FIFO without a reader fails with ENXIO instead of holding the open.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// `name` in `dir` as `st` found it: a link followed when the rule allows, a directory refused,
// anything else opened where it lies when the rule allows.
int open_found(int dir, const char* name, const struct stat& st, mode_t mode) {
    if (S_ISLNK(st.st_mode)) {
        if (!may_follow(dir, st)) {
            return fail(EACCES);
        }
        return openat(dir, name, kAppendFlags | O_CREAT, mode);
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(EISDIR);
    }
    if (!may_write(dir, st)) {
        return fail(EACCES);
    }
    return openat(dir, name, kAppendFlags | O_NOFOLLOW);
}

// One look at `name` in `dir` and the open it allows: the descriptor, or -1 with errno; EEXIST
// when the file was missing and someone else made it meanwhile, to be looked at again.
int open_entry(int dir, const char* name, mode_t mode) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return open_found(dir, name, st, mode);
    }
    if (errno != ENOENT) {
        return -1;
    }
    return openat(dir, name, kAppendFlags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

}  // namespace

int open_for_append(const char* path, mode_t mode) {
    const char* name = nullptr;
    UniqueFd dir(open_parent_directory(path, &name));
    if (!dir) {
        return -1;
    }
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 4; ++attempt) {
        fd = open_entry(dir.get(), name, mode);
        if (fd < 0 && errno != EEXIST) {
            return fail(errno, dir);
        }
    }
    dir.reset();
    if (fd < 0) {
        return fail(EEXIST);
    }
    // Records are written as to any file opened for appending: a FIFO that has its reader now
    // takes them at the reader's pace.
    (void)fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}

}  // namespace base
