#pragma once
// The file operations of a job, each checked, its failure an Error that names what failed.
// None follows a symbolic link in the last step of its path: files are created with
// O_EXCL|O_NOFOLLOW, directories opened with O_NOFOLLOW before their mode is set, and renames
// move names, not what they point to. The directories on the way are resolved as
// open_dir_safely does (safe_path.h): no link that another user could have planted is followed.

#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "backend/crash_points.h"
#include "backend/error.h"
#include "base/path_parts.h"
#include "base/unique_fd.h"

namespace backend {

class Report;
class Flusher;

enum class Kind { Absent, File, Dir, Link, Other, Unknown };

/// What stands at `path` (lstat), or why it cannot be told (its errno in code()); never
/// Unknown.
Result<Kind> look_at(const std::string& path, struct stat* st = nullptr);

/// The same, Unknown when it cannot be told, with errno set: for a caller to whom that is one
/// more kind.
Kind kind_of(const std::string& path, struct stat* st = nullptr);

using base::base_of;
using base::dir_of;

/// base::write_all with the back-end's Error: it says only why.
Error write_all(int fd, const char* data, size_t size);

/// Closes `fd`, a file whose writes matter (under delayed allocation a full disk may show only
/// now); "WHAT: why" when the close fails.
Error close_checked(UniqueFd fd, const std::string& what);

/// Reads a whole regular file (reached as safe_path.h resolves it).
Error read_file(const std::string& path, std::string& content);
/// The same for an open descriptor; `shown` names the file in the error.
Error read_fd(int fd, std::string& content, const std::string& shown);

/// Writes `temp` afresh with mode `mode`, from the open file `source` (of `size` bytes when it
/// was looked at) or, when it is -1, from `content`; `shown` names the destination in the
/// error. A failure leaves no `temp`. With a `digest` (SHA-256, hex), what was copied from
/// `source` must have it: else an Error whose code() is EBADMSG. The file is handed to
/// `flusher` to be put on disk.
Error write_temp(const std::string& temp, int source, off_t size, const std::string& content,
                 unsigned mode, const std::string& shown, const std::string& digest,
                 Flusher& flusher);

Error rename_path(const std::string& from, const std::string& to);
/// As rename_path, but fails when `to` exists.
Error rename_new(const std::string& from, const std::string& to);
Error make_dir(const std::string& path, unsigned mode);
Error chmod_dir(const std::string& path, unsigned mode);
Error unlink_if_there(const std::string& path);
/// Removes an empty directory; one that is missing is fine. A directory that is not empty stays,
/// with an Error whose code() is ENOTEMPTY.
Error remove_dir(const std::string& path);

/// Why nothing is installed in the existing directory `dir`: it lies on one of the kernel's file
/// systems (/proc, /sys, ...), not on storage. None when it does not.
Error kernel_fs_refusal(const std::string& dir);

/// Makes the names in a directory durable.
Error sync_dir(const std::string& path);

/// Removes the back-end's own files (see kOwnPrefix) in `dir` except those in `spare`, and
/// logs each; a missing directory is fine.
void sweep_dir(const std::string& dir, const std::unordered_set<std::string>& spare,
               Report& report);

}  // namespace backend
