#include "backend/run_lock.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "backend/file_ops.h"
#include "backend/paths.h"
#include "base/lock_file.h"

namespace backend {

namespace {

Error busy(long pid) {
    return Error::because("another installation is running (process " +
                          (pid > 0 ? std::to_string(pid) : std::string("unknown")) + ")");
}

Error make_dirs(const std::string& path) {
    if (kind_of(path) == Kind::Dir) {
        return {};
    }
    if (path != "/" && path != ".") {
        if (Error why = make_dirs(dir_of(path))) {
            return why;
        }
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return Error::from_errno("cannot make the directory " + path);
    }
    return {};
}

// Takes the lock `name`, trying `tries` times 100 ms apart. A lock that stays busy is fine when
// `under_installer` and its holder holds it for this process. Once taken, it is held until the
// process ends: the descriptor is let go on purpose.
Error take_lock(const std::string& root, const char* name, int tries, bool under_installer) {
    base::Result<UniqueFd> lock = base::open_lock(root, name);
    if (!lock) {
        return lock.error();
    }
    for (int i = 0; i < tries; ++i) {
        if (i > 0) {
            struct timespec pause = {0, 100L * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        const base::Result<bool> taken = base::try_lock(lock->get());
        if (!taken) {
            return Error::from_errno("cannot take the lock " + base::lock_path(root, name),
                                     taken.error().code());
        }
        if (*taken) {
            (void)base::write_lock_holder(lock->get());
            (void)lock->release();
            return {};
        }
    }
    const long holder = base::read_lock_holder(lock->get(), 0);
    return under_installer && base::held_for_us(holder) ? Error() : busy(holder);
}

}  // namespace

Error take_run_lock(const std::string& root) {
    return take_lock(root, base::kRunLockName, 1, true);
}

Error take_state_lock(const std::string& root) {
    // The running host's state directory is made here, as it was when the lock lived in it
    // (beneath a root, the caller makes it).
    if (root.empty()) {
        if (Error why = make_dirs(kStateDir)) {
            return why;
        }
        if (kind_of(kStateDir) != Kind::Dir) {
            return Error::because(std::string(kStateDir) + " is not a directory");
        }
    }
    // A back-end whose installer was killed finishes its job on its own; wait for it.
    return take_lock(root, base::kStateLockName, 1200, false);
}

}  // namespace backend
