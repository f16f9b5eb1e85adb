/*
 * Takes the lock in a fixed order: open the file, try to lock it, write this process's id, and
 * keep the descriptor in lock_fd. Every failure on the way ends the run, so a normal return means
 * the lock is held.
 */
#include "flow/run_lock.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/lock_file.h"
#include "base/unique_fd.h"
#include "common/i18n.h"
#include "screens/dialogs.h"

namespace {

// Open for the whole run: closing it would let the lock go.
UniqueFd lock_fd;

[[noreturn]] void cannot_use_lock(const std::string& path, const char* reason) {
    Error(1,
          _("Cannot use the installation lock %s: %s.\nIt keeps a second installation from "
            "running at the same time, so this one does not start."),
          path.c_str(), reason);
}

}  // namespace

void take_run_lock() {
    const std::string path = base::lock_path("", base::kRunLockName);
    base::Result<UniqueFd> lock = base::open_lock("", base::kRunLockName);
    if (!lock) {
        const base::Error& why = lock.error();
        // A non-zero code is an errno value. With code 0 the error's text tells the cases apart:
        // the lock's own path means the file was refused, anything else its directory.
        if (why.code() != 0) {
            cannot_use_lock(path, strerror(why.code()));
        }
        cannot_use_lock(path, why.what() == path
                                  ? _("it is not a plain file owned by root")
                                  : _("its directory is not a directory owned by root"));
    }
    const base::Result<bool> taken = base::try_lock(lock->get());
    if (!taken) {
        cannot_use_lock(path, strerror(taken.error().code()));
    }
    if (!*taken) {
        long holder = base::read_lock_holder(lock->get(), 1000);
        // The process is named only when a positive id could be read.
        if (holder > 0) {
            Error(1,
                  _("Another installation is running (process %ld).\nWait until it has "
                    "ended, then start the installer again."),
                  holder);
        }
        Error(1, _("Another installation is running.\nWait until it has ended, then start the "
                   "installer again."));
    }
    // Written only once the lock is held; earlier it would overwrite the id of the run that holds
    // it.
    if (const base::Error why = base::write_lock_holder(lock->get())) {
        cannot_use_lock(path, strerror(why.code()));
    }
    lock_fd = std::move(*lock);
    (void)setenv(base::kLockHolderVariable, std::to_string(getpid()).c_str(), 1);
}
