#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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
int finish(int dir, int fd, const char* temp, const char* name, const std::string_view* pieces,
           int count) {
    int error = fchmod(fd, 0644) == 0 ? 0 : errno;
    for (int i = 0; error == 0 && i < count; ++i) {
        error = base::write_all(fd, pieces[i].data(), pieces[i].size());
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

// A new file `temp` in `dir`, never through a link; one left under that name is replaced.
int create_temporary(int dir, const char* temp) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, temp, flags, 0600);
    if (fd < 0 && errno == EEXIST && unlinkat(dir, temp, 0) == 0) {
        fd = openat(dir, temp, flags, 0600);
    }
    return fd;
}

std::string base_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

int write_file_atomically(const char* path, std::string_view content) {
    const char* name = nullptr;
    int dir = open_directory_of(path, &name);
    if (dir < 0) {
        return errno;
    }
    // A name no one can guess, as mkstemp makes it, so that nobody can be there first.
    std::string temp;
    int fd = -1;
    errno = EEXIST;
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getentropy(random, sizeof random) != 0) {
            break;
        }
        // Appended rather than "." + std::string: GCC 12 warns (-Wrestrict) of an overlap that
        // inserting in front cannot have.
        temp = std::string(".").append(name).append(".");
        for (unsigned char byte : random) {
            temp += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[byte % 62];
        }
        fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        int error = errno;
        (void)close(dir);
        return error;
    }
    int error = finish(dir, fd, temp.c_str(), name, &content, 1);
    (void)close(dir);
    return error;
}

std::string temporary_name_for(const char* path) {
    return std::string(".").append(base_of(path)) + "." + std::to_string(getpid()) + ".signal";
}

int write_file_atomically_signal_safe(const char* temp, const char* path,
                                      const std::string_view* pieces, int count) {
    const char* name = nullptr;
    int dir = open_directory_of(path, &name);
    if (dir < 0) {
        return errno;
    }
    int fd = create_temporary(dir, temp);
    if (fd < 0) {
        int error = errno;
        (void)close(dir);
        return error;
    }
    int error = finish(dir, fd, temp, name, pieces, count);
    (void)close(dir);
    return error;
}
