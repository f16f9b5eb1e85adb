/*
 * Takes the state, parent and start time from the one line of /proc/PID/stat; a failed open, an
 * empty read or a line of another shape gives an Error.
 */
#include "base/process_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/unique_stream.h"

namespace base {

Result<ProcessInfo> process_info(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        return Error::from_errno(std::string("cannot open ") + path);
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f.get()) != nullptr;
    // The name in parentheses may hold anything: the fields follow its last ')'.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    ProcessInfo info;
    // Skipped fields (%*d, %*u) do not count in sscanf's result, so 3 means that state, parent and
    // start were all stored.
    if (close == nullptr ||
        std::sscanf(close + 1,
                    " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                    "%*d %llu",
                    &info.state, &info.parent, &info.start) != 3) {
        return Error::because(std::string(path) + " is not a process's status");
    }
    return info;
}

}  // namespace base
