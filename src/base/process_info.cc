#include "base/process_info.h"

#include <cstdio>
#include <cstring>

#include "base/unique_stream.h"

namespace base {

bool process_info(long pid, ProcessInfo& info) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        return false;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f.get()) != nullptr;
    // The name in parentheses may hold anything: the fields follow its last ')'.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close != nullptr &&
           std::sscanf(close + 1,
                       " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                       "%*d %llu",
                       &info.state, &info.parent, &info.start) == 3;
}

}  // namespace base
