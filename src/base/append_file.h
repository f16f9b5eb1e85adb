#pragma once
// Opening a file that root appends records to (a log), or a directory it writes a file in,
// without being led by another user to a file root did not mean. Whatever the host's
// fs.protected_symlinks, fs.protected_regular and fs.protected_fifos say, their rules hold
// here: a link in a sticky directory that everyone may write to is followed only when its
// owner is that directory's owner or this user, and a file or FIFO there that is neither's (or
// a file with a second name) is not opened. Anything else is opened as it was named: a device
// (/dev/null, a terminal), a FIFO (without waiting for a reader), a file on /proc. Only
// system calls that are async-signal-safe are used, and nothing is allocated.

#include <sys/types.h>

namespace base {

/// Opens `path` for appending (write-only, O_APPEND, close-on-exec), creating it with `mode`
/// when it is missing. Returns the descriptor, or -1 with errno: EACCES for a link or file that
/// the rules above refuse, EISDIR for a directory, ENXIO for a FIFO that has no reader, or the
/// errno of the call that failed.
int open_for_append(const char* path, mode_t mode);

/// Opens the directory that holds `path` by the same rules (O_PATH, close-on-exec), and points
/// `*name` at the last component of `path`. Returns the descriptor, or -1 with errno (EISDIR
/// when `path` names no file, ending in '/' or being empty).
int open_parent_directory(const char* path, const char** name);

/// Whether the open file or directory `fd` lies on one of the kernel's file systems (/proc,
/// /sys, ...); true as well when that cannot be told. For a file of the program's own making
/// (the result file), which has no business there.
bool on_kernel_file_system(int fd);

}  // namespace base
