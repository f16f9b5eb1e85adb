#pragma once
// Paths resolved without following a symbolic link that someone other than root could have
// made. The back-end runs as root and writes where a Manifest says: a link planted on the way
// (in a world-writable directory, say) would send its writes anywhere.

#include <sys/stat.h>

#include <string>

#include "backend/error.h"
#include "base/unique_fd.h"

namespace backend {

/// Makes `dir` the host's root: every absolute path of the host (destinations, the installation
/// record, the state directory) is resolved beneath it, and no link leads out of it. Forgets
/// every cached directory. The Error when `dir` cannot be opened.
Error set_root(const std::string& dir);

/// The host's root, open; "/" unless set_root made it another.
int root_fd();

/// Opens the directory `path` (absolute: of the host, beneath its root; or relative to the
/// working directory) component by component. A symbolic link on the way is followed only when
/// root (or the user running this) owns it and the directory that holds it, and no one else may
/// write that directory (as /lib on a host with a merged /usr); any other link fails with ELOOP.
/// The Error "cannot open the directory PATH: REASON" carries the errno.
Result<UniqueFd> open_dir_safely(const std::string& path);

/// The directory `path` as open_dir_safely opens it, kept open for the rest of the run (the
/// descriptor belongs to the cache: do not close it); the same Error.
Result<int> cached_dir(const std::string& path);

/// Forgets the cached descriptors of `path` and of everything under it (it was removed).
void forget_dir(const std::string& path);

/// Opens `rel`, a path relative to the directory `top`, following no symbolic link at all, not
/// even in its last step: what the installation tree holds must be a file of the tree. The
/// Error "cannot read REL in the installation tree TOP: REASON" carries the errno (ELOOP for a
/// link, EISDIR for a `rel` that ends in a directory).
Result<UniqueFd> open_beneath(const std::string& top, const std::string& rel, int flags);

/// The same walk, and an lstat of the last step; the same Error.
Result<struct stat> stat_beneath(const std::string& top, const std::string& rel);

}  // namespace backend
