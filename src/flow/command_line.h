#pragma once

/// popt: --verify-release (the tree's signature and files alone; see flow/release_check.h).
extern int verify_release;

/// Reads the options into the run state and sets `unattended`. Returns only for a valid
/// command line; otherwise writes the message (and usage) on standard error and ends the run
/// with 2 (end_the_run).
void parseCmdLine(int argc, char** argv);

/// Writes the usage text on standard error and ends the run with `errCode`.
[[noreturn]] void usage(int errCode);

/// Writes the version line on standard error and ends the run with 0.
[[noreturn]] void report_ver();
