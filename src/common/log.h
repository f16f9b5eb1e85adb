#pragma once

/// Appends one timestamped record to the file at log_path, in one write. The log is opened at
/// the first record (base::open_for_append: as named, but no link or file that another user
/// planted) and kept open for the run, so a file put in its place meanwhile is not followed;
/// one that could not be opened is tried again at the next record. A record that cannot be
/// written is dropped without a word; log_failure_reason keeps why. No line end is added. Main
/// thread only.
void write_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Appends a line feed without a timestamp, ending a record whose text lacked one (command
/// output), so that the next record starts on a line of its own.
void end_log_line();

/// A descriptor of the log of its own (close-on-exec), or -1 when log_path is unset or the log
/// cannot be opened.
int open_log_for_append();

/// Why the log could not be opened or written ("cannot write the log PATH: REASON"), or null
/// while every record has gone in.
const char* log_failure_reason();

/// The current local time as "%Y-%m-%dT%T%z" in `buf` of `len` bytes.
void get_date(char* buf, int len);
