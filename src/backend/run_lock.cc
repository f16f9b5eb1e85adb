#include "backend/run_lock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "backend/file_ops.h"
#include "backend/paths.h"
#include "base/lock_file.h"

namespace backend {

namespace {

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

// The lock opened, or why it cannot be; -1 in `fd` then.
std::string open_or_why(const std::string& root, const char* name, base::OpenedLock& lock) {
    lock = base::open_lock(root, name);
    const std::string path = base::lock_path(root, name);
    switch (lock.problem) {
        case base::LockProblem::kNone:
            return "";
        case base::LockProblem::kSystem:
            return "cannot open the lock " + path + ": " + std::strerror(lock.error);
        case base::LockProblem::kDirectoryNotOurs:
            return "the lock's directory " + base::lock_directory(root) + " is not root's";
        case base::LockProblem::kFileNotOurs:
            break;
    }
    return "the lock " + path + " is not a regular file of root's";
}

// Held until the process ends: the descriptor is let go on purpose.
std::string keep(base::OpenedLock& lock) {
    (void)base::write_lock_holder(lock.fd.get());
    (void)lock.fd.release();
    return "";
}

}  // namespace

std::string take_run_lock(const std::string& root) {
    base::OpenedLock lock;
    if (std::string why = open_or_why(root, base::kRunLockName, lock); !why.empty()) {
        return why;
    }
    int rc = base::try_lock(lock.fd.get());
    if (rc == 0) {
        return keep(lock);
    }
    if (rc != EWOULDBLOCK) {
        return "cannot take the lock " + base::lock_path(root, base::kRunLockName) + ": " +
               std::strerror(rc);
    }
    const long holder = base::read_lock_holder(lock.fd.get(), 0);
    return base::held_for_us(holder) ? "" : busy(holder);
}

std::string take_state_lock(const std::string& root) {
    // The running host's state directory is made here, as it was when the lock lived in it
    // (beneath a root, the caller makes it).
    if (root.empty()) {
        if (std::string why = make_dirs(kStateDir); !why.empty()) {
            return why;
        }
        if (kind_of(kStateDir) != Kind::Dir) {
            return std::string(kStateDir) + " is not a directory";
        }
    }
    base::OpenedLock lock;
    if (std::string why = open_or_why(root, base::kStateLockName, lock); !why.empty()) {
        return why;
    }
    // A back-end whose installer was killed finishes its job on its own; wait for it.
    const int kTries = 1200;
    for (int i = 0; i < kTries; ++i) {
        int rc = base::try_lock(lock.fd.get());
        if (rc == 0) {
            return keep(lock);
        }
        if (rc != EWOULDBLOCK) {
            return "cannot take the lock " + base::lock_path(root, base::kStateLockName) + ": " +
                   std::strerror(rc);
        }
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return busy(base::read_lock_holder(lock.fd.get(), 0));
}

}  // namespace backend
