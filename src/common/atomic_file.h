#pragma once

#include <string>
#include <string_view>

/// Replaces the file at `path` with `pieces` joined, so that a reader sees the old file or the
/// whole new one: a temporary file in the same directory, written, flushed to disk and renamed
/// over `path`, then the directory flushed. The new file has mode 0644. The directory is
/// reached by the rules of base::open_for_append (no link that another user planted, nothing
/// on /proc or /sys: EACCES, EPERM); what stands at `path` itself is replaced, never written
/// through. Returns 0, or the errno of the step that failed (the temporary file is removed
/// then).
int write_file_atomically(const char* path, std::string_view content);

/// The name (in the directory of `path`) of write_file_atomically_signal_safe's temporary file:
/// named after `path` and this process.
std::string temporary_name_for(const char* path);

/// write_file_atomically with only async-signal-safe calls, for a signal handler: the
/// temporary file's name `temp` is made beforehand (temporary_name_for), `count` pieces are
/// written in order. Returns 0 or an errno.
int write_file_atomically_signal_safe(const char* temp, const char* path,
                                      const std::string_view* pieces, int count);
