#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/append_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

namespace {

// The directory that holds `path`, by the rules of base::open_for_append (a link there that
// another user planted is not followed, no kernel file system); none with errno.
UniqueFd open_directory_of(const char* path, const char** name) {
    UniqueFd dir(base::open_parent_directory(path, name));
    if (dir && base::on_kernel_file_system(dir.get())) {
        dir.reset();
        errno = EPERM;
    }
    return dir;
}

// Flushes the directory, so that the rename survives a power cut; a directory that cannot be
// flushed leaves the rename done all the same.
void sync_directory(int dir) {
    const UniqueFd fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        (void)fsync(fd.get());
    }
}

// Writes, flushes and renames the open temporary file `fd` (`temp` in `dir`) over `name`;
// removes it on failure.
int finish(int dir, UniqueFd fd, const char* temp, const char* name, std::string_view content) {
    int error = fchmod(fd.get(), 0644) == 0 ? 0 : errno;
    if (error == 0) {
        error = base::write_all(fd.get(), content.data(), content.size());
    }
    if (error == 0 && fsync(fd.get()) != 0) {
        error = errno;
    }
    // A failed write can still show only at the close.
    const int closed = fd.close();
    if (error == 0) {
        error = closed;
    }
    if (error == 0 && renameat(dir, temp, dir, name) != 0) {
        error = errno;
    }
    if (error != 0) {
        (void)unlinkat(dir, temp, 0);
    } else {
        sync_directory(dir);
    }
    return error;
}

// A new file in `dir`, never through a link, under a name no one can guess (as mkstemp makes
// it: ".NAME.XXXXXX"), so that nobody can be there first; its name into `temp` (`size` bytes).
// The descriptor, or -1 with errno.
int create_temporary(int dir, const char* name, char* temp, size_t size) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr size_t kRandom = 6;
    const size_t len = strlen(name);
    if (len + kRandom + 3 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    temp[0] = '.';
    memcpy(temp + 1, name, len);
    temp[len + 1] = '.';
    temp[len + kRandom + 2] = '\0';
    errno = EEXIST;
    for (int attempt = 0; attempt < 100 && errno == EEXIST; ++attempt) {
        unsigned char random[kRandom];
        if (getentropy(random, sizeof random) != 0) {
            return -1;
        }
        for (size_t i = 0; i < kRandom; ++i) {
            temp[len + 2 + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        }
        int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

// A result that cannot be written takes the one at `path` with it, so that an earlier run's
// result is never taken for this one's.
int write_file_atomically(const char* path, std::string_view content) {
    const char* name = nullptr;
    const UniqueFd dir = open_directory_of(path, &name);
    if (!dir) {
        return errno;
    }
    char temp[NAME_MAX + 1];
    UniqueFd fd(create_temporary(dir.get(), name, temp, sizeof temp));
    const int error = fd ? finish(dir.get(), std::move(fd), temp, name, content) : errno;
    if (error != 0) {
        (void)unlinkat(dir.get(), name, 0);
    }
    return error;
}
