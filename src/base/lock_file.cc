/*
 * Opens, takes and identifies the locks that keep runs apart. open_lock goes down from the root
 * one directory descriptor at a time, checking what it opened before using it. try_lock takes the
 * flock, which is the lock itself; the id in the file only tells others who has it.
 * write_lock_holder must therefore follow a successful try_lock, as it wipes the former id.
 * read_lock_holder gives that id back, and held_for_us checks it against the environment and the
 * chain of parents.
 */
#include "base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/process_info.h"

namespace base {

namespace {

constexpr const char* kDirectoryName = "tembrel-frt-agent";

// "/" becomes "" and "/mnt/" becomes "/mnt", so that "/run/" can be appended without doubling the
// slash.
std::string root_prefix(const std::string& root) {
    std::string prefix = root;
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

// The directory `name` in `parent`, made with `mode` when missing; never through a link.
int open_directory_in(int parent, const char* name, mode_t mode) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means that something else made the name in the meantime; the second open still
        // refuses it when it is a link or no directory.
        if (mkdirat(parent, name, mode) != 0 && errno != EEXIST) {
            return -1;
        }
        fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

void pause_ms(long ms) {
    struct timespec pause = {ms / 1000, ms % 1000 * 1000 * 1000};
    (void)nanosleep(&pause, nullptr);
}

}  // namespace

std::string lock_directory(const std::string& root) {
    return root_prefix(root) + "/run/" + kDirectoryName;
}

std::string lock_path(const std::string& root, const char* name) {
    return lock_directory(root) + "/" + name;
}

Result<UniqueFd> open_lock(const std::string& root, const char* name) {
    const std::string path = lock_path(root, name);
    // Takes errno at the moment it is called, so it has to come straight after the call that
    // failed.
    const auto failed = [&path] { return Error::from_errno("cannot open the lock " + path); };
    const std::string top = root_prefix(root).empty() ? "/" : root_prefix(root);
    UniqueFd top_fd(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) {
        return failed();
    }
    UniqueFd run_fd(open_directory_in(top_fd.get(), "run", 0755));
    if (!run_fd) {
        return failed();
    }
    UniqueFd dir_fd(open_directory_in(run_fd.get(), kDirectoryName, 0700));
    if (!dir_fd) {
        return failed();
    }
    struct stat st;
    // Asked of the open descriptor, not the path, so the answer holds for the very directory the
    // lock is opened in.
    if (fstat(dir_fd.get(), &st) != 0) {
        return failed();
    }
    if (st.st_uid != geteuid()) {
        return Error::about(lock_directory(root),
                            "the lock's directory " + lock_directory(root) + " is not root's");
    }
    // Ours but open to others (made by hand, or by an older release): narrowed, not followed.
    if ((st.st_mode & 07777) != 0700 && fchmod(dir_fd.get(), 0700) != 0) {
        return failed();
    }
    UniqueFd fd(
        openat(dir_fd.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd || fstat(fd.get(), &st) != 0) {
        return failed();
    }
    // A second link would mean that the mode and the id set through this descriptor also change a
    // file known by another name.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        return Error::about(path, "the lock " + path + " is not a regular file of root's");
    }
    if ((st.st_mode & 07777) != 0600 && fchmod(fd.get(), 0600) != 0) {
        return failed();
    }
    return fd;
}

Result<bool> try_lock(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            return false;
        }
        if (errno != EINTR) {
            return Error::from_errno("cannot take the lock");
        }
    }
}

Error write_lock_holder(int fd) {
    char text[32];
    int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    // Emptied first, so that a reader coming in between finds no id and tries again, instead of
    // taking the former holder's.
    if (ftruncate(fd, 0) != 0) {
        return Error::from_errno("cannot empty the lock");
    }
    ssize_t written = pwrite(fd, text, static_cast<size_t>(len), 0);
    // A short write sets no errno, so EIO stands in for it.
    if (written != len) {
        return Error::from_errno("cannot write the lock's holder", written < 0 ? errno : EIO);
    }
    return {};
}

long read_lock_holder(int fd, int wait_ms) {
    // With `wait_ms` 50 it reads at 0, 20, 40 and 60 and then gives up; with 0 it reads once.
    for (int waited = 0;; waited += 20) {
        char text[32] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        char* end = nullptr;
        long pid = n > 0 ? std::strtol(text, &end, 10) : 0;
        // The line end proves the id whole: "12" without it could be the start of "1234".
        if (pid > 0 && end != text && *end == '\n') {
            return pid;
        }
        if (waited >= wait_ms) {
            return 0;
        }
        pause_ms(20);
    }
}

bool is_ancestor(long pid) {
    // The walk starts at the parent, so a process is not its own ancestor. It ends after 64 steps,
    // at process 1, or when a process can no longer be looked up.
    for (long p = getppid(), depth = 0; p > 0 && depth < 64; ++depth) {
        if (p == pid) {
            return true;
        }
        if (p == 1) {
            break;
        }
        const Result<ProcessInfo> info = process_info(p);
        p = info ? info->parent : 0;
    }
    return false;
}

bool held_for_us(long holder) {
    const char* named = std::getenv(kLockHolderVariable);
    if (holder <= 0 || named == nullptr || *named == '\0') {
        return false;
    }
    char* end = nullptr;
    long pid = std::strtol(named, &end, 10);
    // The variable alone proves nothing, since it may outlive the run that set it; the holder must
    // also be found among the ancestors.
    return *end == '\0' && pid == holder && is_ancestor(holder);
}

}  // namespace base
