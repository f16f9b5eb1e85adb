#pragma once
// What /proc says of a process: both programs ask whether a process lives and who its parent is
// (the lock protocol, an installer that went away).

#include "base/error.h"

namespace base {

struct ProcessInfo {
    char state = 0;                ///< R, S, D, Z (a zombie), ...
    long parent = 0;               ///< its parent's pid
    unsigned long long start = 0;  ///< its start time since boot, in clock ticks: a reused pid
                                   ///< shows another
};

/// Reads /proc/PID/stat; an Error when there is no such process.
Result<ProcessInfo> process_info(long pid);

}  // namespace base
