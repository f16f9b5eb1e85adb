#pragma once

#include <atomic>

/// Shared between the command runner and its spinner thread, for one call.
struct progress_func_arg {
    std::atomic<int> is_running;  ///< 1 while the command's output lasts
    char message[4096];           ///< the status window's sentence
};

/// Runs `cmd` through the shell, copies its standard output to the log (one record per chunk
/// of up to 4095 bytes) and, when `mess` is given, into *mess: null or a block from malloc on
/// entry, it is left as it was when nothing was printed, else reallocated (once a chunk) to
/// hold exactly the output and a zero byte, from its start. The caller frees it. With
/// `progress_func` (the screens' spinner, screens/spinner.h) a worker thread runs it until the
/// output ends (status window sentence `progr_msg`, or the default). Returns the exit code 0-255,
/// or -1 when the command could not run or did not end normally.
int execCmd3(const char* cmd, char** mess, void* (*progress_func)(void*), const char* progr_msg);

/// execCmd3 without a spinner.
int execCmd2(const char* cmd, char** mess);

/// execCmd3 without a spinner or capture.
int execCmd(const char* cmd);
