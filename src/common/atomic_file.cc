#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// write() may take less than all of it.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The directory part of `path` (without its last '/'), "." when it has none, "/" for the root.
std::string directory_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string base_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Flushes the directory that holds `path`, so that the rename survives a power cut; a
// directory that cannot be opened or flushed leaves the rename done all the same.
void sync_directory_of(const char* dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
}

// Writes, flushes and renames the open temporary file `fd`; removes it on failure.
int finish(int fd, const char* temp, const char* path, const std::string_view* pieces, int count) {
    int error = fchmod(fd, 0644) == 0 ? 0 : errno;
    for (int i = 0; error == 0 && i < count; ++i) {
        error = write_all(fd, pieces[i]);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp, path) != 0) {
        error = errno;
    }
    if (error != 0) {
        (void)unlink(temp);
    }
    return error;
}

}  // namespace

int write_file_atomically(const char* path, std::string_view content) {
    const std::string dir = directory_of(path);
    std::string temp = (dir == "/" ? "" : dir) + "/." + base_of(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = finish(fd, temp.c_str(), path, &content, 1);
    if (error == 0) {
        sync_directory_of(dir.c_str());
    }
    return error;
}

std::string temporary_name_for(const char* path) {
    const std::string dir = directory_of(path);
    return (dir == "/" ? "" : dir) + "/." + base_of(path) + "." + std::to_string(getpid()) +
           ".signal";
}

int write_file_atomically_signal_safe(const char* temp, const char* path,
                                      const std::string_view* pieces, int count) {
    // A file of that name is left from a run with the same pid, or was put there: never
    // written through, only replaced.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST && unlink(temp) == 0) {
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        return errno;
    }
    return finish(fd, temp, path, pieces, count);
}
