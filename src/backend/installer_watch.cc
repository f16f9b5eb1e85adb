/*
 * Remembers one process, the installer above this back-end, and answers whether it still runs.
 * watch_installer() fills the single shared record with a pid and its start time; installer_gone()
 * later compares them with a fresh look. Once the answer is yes it stays yes.
 */
#include "backend/installer_watch.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/lock_file.h"
#include "base/process_info.h"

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
        // The whole value must be a positive number: "12x" leaves end at the x and is refused. A
        // pid that is no ancestor is refused too, and the parent is watched.
        if (pid > 0 && end != env && *end == '\0' && base::is_ancestor(pid)) {
            watched.pid = pid;
        }
    }
    if (const base::Result<base::ProcessInfo> info = base::process_info(watched.pid)) {
        watched.start = info->start;
    } else {
        watched.pid = 0;  // no /proc to look in: nothing is watched
    }
}

bool installer_gone(bool look_now) {
    if (watched.gone || watched.pid <= 1) {  // init, or nothing watched
        return watched.gone;
    }
    const long long now = now_ms();
    // A look 30 ms after the last one is answered no without looking; the initial -1 makes the
    // first call look.
    if (!look_now && watched.last_look_ms >= 0 && now - watched.last_look_ms < 50) {
        return false;
    }
    watched.last_look_ms = now;
    const base::Result<base::ProcessInfo> info = base::process_info(watched.pid);
    // A changed parent pid means the parent has ended, even when a more distant ancestor is
    // watched. A zombie still has its process entry, so its state is tested too.
    watched.gone = getppid() != watched.parent || !info || info->start != watched.start ||
                   info->state == 'Z' || info->state == 'X';
    return watched.gone;
}

}  // namespace backend
