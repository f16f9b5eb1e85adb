#pragma once

#include <string>

#include "base/error.h"

/// Why the directory `dir` is no place for root's programs to make their temporary files in
/// (another user could rename or replace what they make there), or none when it is one: the
/// directory, reached through no symbolic link, and every directory above it belong to this
/// user (root) and no one else may write to them, or they are sticky.
base::Error temp_dir_problem(const std::string& dir);

/// The installer's children (pm.sh and the package manager, the check scripts, the back-end)
/// make their temporary files where TMPDIR says, /tmp without it. When that directory is not
/// safe (temp_dir_problem), TMPDIR is set to /tmp, or, when /tmp is not safe either, to the
/// run lock's directory, root's own; the change is logged. A TMPDIR that is safe as it is, or
/// none on a host whose /tmp is safe, is left alone; one safe only through a symbolic link is
/// given as the directory it leads to.
void hand_children_a_safe_temp_dir();
