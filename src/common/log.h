#pragma once

/// Appends one timestamped record to the file at log_path: opened, written, flushed and closed
/// per call. The record is dropped silently when log_path is unset, cannot be opened, or is
/// not a regular file (a FIFO, a device, a directory). No line end is added. Main thread only.
void write_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Appends a line feed without a timestamp, ending a record whose text lacked one (command
/// output), so that the next record starts on a line of its own.
void end_log_line();

/// The log file opened for appending (close-on-exec), or -1 when log_path is unset, cannot be
/// opened, or is not a regular file: a FIFO would block, a device or the terminal is no place
/// for records. Async-signal-safe.
int open_log_for_append();

/// The current local time as "%Y-%m-%dT%T%z" in `buf` of `len` bytes.
void get_date(char* buf, int len);

/// Appends one record holding `message` as it is, with only async-signal-safe calls, for the
/// signal handler. The timestamp uses the UTC offset taken by prepare_signal_safe_log.
void write_log_signal_safe(const char* message);

/// Takes the local UTC offset now, since it cannot be looked up inside a signal handler.
void prepare_signal_safe_log();
