#include "backend/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "backend/file_ops.h"
#include "backend/paths.h"

namespace backend {

namespace {

// The pid written in a lock file, or 0.
long holder_of(int fd) {
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) {
        return 0;
    }
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    return end != buf && (*end == '\n' || *end == '\0') && pid > 0 ? pid : 0;
}

void write_pid(int fd) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) == 0) {
        (void)!pwrite(fd, buf, static_cast<size_t>(n), 0);
    }
}

long parent_of(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "re");
    if (f == nullptr) {
        return 0;
    }
    char line[1024];
    long parent = 0;
    if (fgets(line, sizeof line, f) != nullptr) {
        // The name in parentheses may hold anything, so read after its last ')'.
        const char* close = std::strrchr(line, ')');
        if (close == nullptr || std::sscanf(close + 1, " %*c %ld", &parent) != 1) {
            parent = 0;
        }
    }
    fclose(f);
    return parent;
}

std::string busy(long pid) {
    return "another installation is running (process " +
           (pid > 0 ? std::to_string(pid) : std::string("unknown")) + ")";
}

std::string make_dirs(const std::string& path) {
    if (kind_of(path) == Kind::Dir) {
        return "";
    }
    if (path != "/" && path != ".") {
        if (std::string why = make_dirs(dir_of(path)); !why.empty()) {
            return why;
        }
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return with_errno("cannot make the directory " + path);
    }
    return "";
}

}  // namespace

bool is_ancestor(long pid) {
    for (long p = getppid(), depth = 0; p > 0 && depth < 64; p = parent_of(p), ++depth) {
        if (p == pid) {
            return true;
        }
        if (p == 1) {
            break;
        }
    }
    return false;
}

std::string take_run_lock() {
    if (std::string why = make_dirs(dir_of(kRunLock)); !why.empty()) {
        return why;
    }
    // /run/lock is writable by everyone: a link or a foreign file planted there must not be
    // truncated by root.
    int fd = ::open(kRunLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return with_errno(std::string("cannot open the lock ") + kRunLock);
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        (void)::close(fd);
        return std::string("the lock ") + kRunLock + " is not a regular file of root's";
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        write_pid(fd);
        return "";  // held until the process ends
    }
    long holder = holder_of(fd);
    const char* env = getenv("TMB_LOCK_HOLDER");
    char* end = nullptr;
    long named = env != nullptr ? std::strtol(env, &end, 10) : 0;
    (void)::close(fd);
    if (named > 0 && end != nullptr && *end == '\0' && named == holder && is_ancestor(holder)) {
        return "";
    }
    return busy(holder);
}

std::string take_state_lock() {
    if (std::string why = make_dirs(kStateDir); !why.empty()) {
        return why;
    }
    if (kind_of(kStateDir) != Kind::Dir) {
        return std::string(kStateDir) + " is not a directory";
    }
    int fd = ::open(kStateLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return with_errno(std::string("cannot open the lock ") + kStateLock);
    }
    // A back-end whose installer was killed finishes its job on its own; wait for it.
    const int kTries = 1200;
    for (int i = 0; i < kTries; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            write_pid(fd);
            return "";
        }
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    long holder = holder_of(fd);
    (void)::close(fd);
    return busy(holder);
}

}  // namespace backend
