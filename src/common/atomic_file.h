#pragma once

#include <string_view>

/// Replaces the file at `path` with `content`, so that a reader sees the old file or the whole
/// new one: a temporary file in the same directory, under a name no one can guess, written,
/// flushed to disk and renamed over `path`, then the directory flushed. The new file has mode
/// 0644. The directory is reached by the rules of base::open_for_append (no link that another
/// user planted, nothing on /proc or /sys: EACCES, EPERM); what stands at `path` itself is
/// replaced, never written through. Returns 0, or the errno of the step that failed: the
/// temporary file is removed then, and so is the file at `path` when the directory was reached,
/// so that no earlier content stands there as if it were the new one.
int write_file_atomically(const char* path, std::string_view content);
