#pragma once
// The lock protocol of the installer and the back-end. Both locks live in a directory of root's
// with mode 0700, as files of mode 0600: a user who cannot open a lock cannot hold it, and
// nothing planted in a place others may write to (/run/lock, /tmp) is ever opened. The holder
// writes its process id in the lock; the installer hands it to its children in
// TMB_LOCK_HOLDER, so that the back-end goes on under its installer's lock.

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

/// One run at a time: the installer holds it for its whole run, the back-end for its job.
inline constexpr const char* kRunLockName = "run.lock";
/// The back-end's own, so that a back-end left by a killed installer finishes first.
inline constexpr const char* kStateLockName = "state.lock";

/// The variable that names the process holding the run lock for its children.
inline constexpr const char* kLockHolderVariable = "TMB_LOCK_HOLDER";

/// The locks' directory for the host whose root is `root` ("" or "/" for this host's own):
/// ROOT/run/tembrel-frt-agent.
std::string lock_directory(const std::string& root);

/// The lock `name` in lock_directory(root).
std::string lock_path(const std::string& root, const char* name);

/// Opens (creating it, and its directory, when missing) the lock `name` for `root`. The
/// directory is made 0700; one of this user's with a wider mode is narrowed to 0700, a link or
/// anything not this user's is refused, never followed. The file is opened without following a
/// link, close-on-exec, and made 0600. The Error, when it cannot be opened: for a call that
/// failed, "cannot open the lock PATH: REASON" with the call's errno in code(); for a directory
/// or file not this user's (root's), code() 0 and what() naming it, lock_directory(root) or
/// lock_path(root, name).
[[nodiscard]] Result<UniqueFd> open_lock(const std::string& root, const char* name);

/// Takes `fd`'s lock without waiting: true when taken, false when another holds it, or why the
/// call failed (its errno in code()).
Result<bool> try_lock(int fd);

/// Writes this process's id in the lock ("PID\n"), or says why it could not (errno in code()).
Error write_lock_holder(int fd);

/// The process id that the holder wrote, or 0 when there is none. A holder writes it just after
/// it took the lock, so an empty or partial file is read again for up to `wait_ms`.
[[nodiscard]] long read_lock_holder(int fd, int wait_ms);

/// Whether `pid` is an ancestor of this process.
[[nodiscard]] bool is_ancestor(long pid);

/// Whether a lock held by `holder` is held for this process: TMB_LOCK_HOLDER names `holder`
/// and that process is one of this process's ancestors.
[[nodiscard]] bool held_for_us(long holder);

}  // namespace base
