#include "flow/backend_signal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_stream.h"
#include "common/pending_signal.h"
#include "common/run_state.h"
#include "exec/child.h"

namespace {

bool backend_started = false;

// The command of process `pid` as the kernel names it, "" when it has gone.
std::string command_name(pid_t pid) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
    const base::UniqueFile comm(std::fopen(path, "re"));
    char name[64] = "";
    if (!comm || std::fgets(name, sizeof name, comm.get()) == nullptr) {
        return "";
    }
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

// The children of the shell `shell`, one thread as the shell is.
std::vector<pid_t> children_of(pid_t shell) {
    char path[96];
    (void)std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/children", static_cast<long>(shell),
                        static_cast<long>(shell));
    const base::UniqueFile list(std::fopen(path, "re"));
    std::vector<pid_t> pids;
    for (long pid; list && std::fscanf(list.get(), "%ld", &pid) == 1;) {
        pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// Tells the back-end that the child's shell runs about `signo`: the child itself when the shell
// has become it, else the shell's own child of that name (the shell is not told: it reports
// the back-end's end). Whether one was told.
bool tell_backend(const Child& child, int signo) {
    std::vector<pid_t> candidates = {child.pid()};
    const std::vector<pid_t> below = children_of(child.pid());
    candidates.insert(candidates.end(), below.begin(), below.end());
    bool told = false;
    for (pid_t pid : candidates) {
        if (pid > 0 && command_name(pid) == "installer-cli" && kill(pid, signo) == 0) {
            told = true;
        }
    }
    return told;
}

// Reads the child's output away (the back-end must not block on a full pipe while it undoes its
// job) until it ends or until `deadline`, telling the back-end once the shell has started it.
void drain_until_end(const Child& child, int signo, bool told, long deadline) {
    char sink[4096];
    for (long left; (left = deadline - monotonic_ms()) > 0;) {
        struct pollfd p = {child.output(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left < 200 ? left : 200)) > 0) {
            const ssize_t n = read(child.output(), sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return;  // every writer has gone
            }
        }
        if (!told) {
            told = tell_backend(child, signo);
        }
    }
}

// The running back-end told about `signo` and waited for: while its output is read, until that
// ends, then for its shell; else for its shell when one was told.
void settle_running_child(Child& child, int signo) {
    const long deadline = monotonic_ms() + kBackendSettleSeconds * 1000L;
    const bool told = tell_backend(child, signo);
    if (child.runs_backend() && child.output() >= 0) {
        drain_until_end(child, signo, told, deadline);
        (void)child.wait_until(monotonic_ms() + 1000);
    } else if (told) {
        (void)child.wait_until(deadline);
    }
}

void run_recovery(long deadline) {
    char program[] = "./installer-cli";
    char recover[] = "--recover";
    std::string option = std::string("--logfile=") + (log_path != nullptr ? log_path : "");
    char* argv[] = {program, option.data(), recover, nullptr};
    Child recovery;
    if (recovery.start_quiet(program, argv) && !recovery.wait_until(deadline)) {
        // Left to itself at the deadline, as the run ends.
        recovery.abandon();
    }
}

void settle_backend(int signo) {
    if (!backend_started) {
        return;
    }
    if (Child* child = Child::running(); child != nullptr) {
        settle_running_child(*child, signo);
    }
    run_recovery(monotonic_ms() + kBackendSettleSeconds * 1000L);
}

}  // namespace

void prepare_backend_settling() {
    set_fatal_signal_hook(settle_backend);
    backend_started = true;
}
