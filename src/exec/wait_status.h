#pragma once

/// The log lines in which the two command readers differ when they report a wait status.
struct wait_status_lines {
    const char* exited;  ///< normal exit: takes the command (%s) and the exit code (%d)
    const char* other;   ///< neither exit nor signal: takes the command (%s); null logs nothing
};

/// The command runner's lines.
extern const wait_status_lines exec_cmd_lines;

/// The progress reader's lines.
extern const wait_status_lines exec_with_progress_lines;

/// Turns the status that pclose gave for `cmd` into the result and logs its line: a failed
/// close (negative) is -1 with "error in pclose(...)"; a normal exit is its code 0-255 with
/// `lines.exited`; a signal (1-126 in the low seven bits) is -1 with "command ... got signal";
/// anything else is -1 with `lines.other`.
int wait_status_result(int status, const char* cmd, const wait_status_lines& lines);
