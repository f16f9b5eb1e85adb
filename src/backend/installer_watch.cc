#include "backend/installer_watch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backend/run_lock.h"

namespace backend {

namespace {

struct Watched {
    long pid = 0;
    unsigned long long start = 0;  // its start time, which tells a reused pid
    long parent = 0;
    bool gone = false;
    long long last_look_ms = -1;
};
Watched watched;

// The state letter and start time of `pid` from /proc; false when there is no such process.
bool stat_of(long pid, char& state, unsigned long long& start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The name in parentheses may hold anything: the fields follow its last ')'.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close != nullptr &&
           std::sscanf(close + 1,
                       " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                       "%*d %llu",
                       &state, &start) == 2;
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void watch_installer() {
    watched.parent = getppid();
    watched.pid = watched.parent;
    if (const char* env = std::getenv("TMB_LOCK_HOLDER")) {
        char* end = nullptr;
        const long pid = std::strtol(env, &end, 10);
        if (pid > 0 && end != env && *end == '\0' && is_ancestor(pid)) {
            watched.pid = pid;
        }
    }
    char state = 0;
    if (!stat_of(watched.pid, state, watched.start)) {
        watched.gone = true;
    }
}

bool installer_gone(bool look_now) {
    if (watched.gone || watched.pid <= 1) {
        return watched.gone;
    }
    const long long now = now_ms();
    if (!look_now && watched.last_look_ms >= 0 && now - watched.last_look_ms < 50) {
        return false;
    }
    watched.last_look_ms = now;
    char state = 0;
    unsigned long long start = 0;
    watched.gone = getppid() != watched.parent || !stat_of(watched.pid, state, start) ||
                   start != watched.start || state == 'Z' || state == 'X';
    return watched.gone;
}

}  // namespace backend
