#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/append_file.h"
#include "base/write_all.h"

namespace {

// The directory that holds `path`, by the rules of base::open_for_append (a link there that
// another user planted is not followed, no kernel file system); -1 with errno.
int open_directory_of(const char* path, const char** name) {
    int dir = base::open_parent_directory(path, name);
    if (dir >= 0 && base::on_kernel_file_system(dir)) {
        (void)close(dir);
        errno = EPERM;
        return -1;
    }
    return dir;
}

// Flushes the directory, so that the rename survives a power cut; a directory that cannot be
// flushed leaves the rename done all the same.
void sync_directory(int dir) {
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
}

// Writes, flushes and renames the open temporary file `fd` (`temp` in `dir`) over `name`;
// removes it on failure.
int finish(int dir, int fd, const char* temp, const char* name, std::string_view content) {
    int error = fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0) {
        error = base::write_all(fd, content.data(), content.size());
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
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
    int dir = open_directory_of(path, &name);
    if (dir < 0) {
        return errno;
    }
    char temp[NAME_MAX + 1];
    int fd = create_temporary(dir, name, temp, sizeof temp);
    int error = fd < 0 ? errno : finish(dir, fd, temp, name, content);
    if (error != 0) {
        (void)unlinkat(dir, name, 0);
    }
    (void)close(dir);
    return error;
}
