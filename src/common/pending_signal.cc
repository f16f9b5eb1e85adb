/*
 * Splits a fatal signal into two steps. record_fatal_signal notes the number and wakes whoever
 * polls the pipe; end_if_fatal_signal, called later or at exit, runs the hook, ends the run, logs
 * and dies by that signal.
 */
#include "common/pending_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "common/log.h"
#include "common/run_result.h"

namespace {

std::atomic<int> recorded{0};
static_assert(std::atomic<int>::is_always_lock_free);
int wake_pipe[2] = {-1, -1};
void (*ending_hook)(int) = nullptr;
bool ending = false;

// The default action is restored and the signal unblocked first, so that raise ends the process
// and its parent sees a death by signal.
[[noreturn]] void die_by(int signo) {
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    (void)sigaction(signo, &deflt, nullptr);
    sigset_t only;
    (void)sigemptyset(&only);
    (void)sigaddset(&only, signo);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signo);
    _exit(128 + signo);  // the default action of all three ends the process before this
}

}  // namespace

void open_fatal_signal_pipe() {
    if (wake_pipe[0] >= 0 || pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // A signal after the last wait still ends the run by it.
    (void)atexit(end_if_fatal_signal);
}

bool record_fatal_signal(int signo) {
    int none = 0;
    // Only the first signal replaces the 0; a later one gets false and writes nothing to the pipe.
    if (!recorded.compare_exchange_strong(none, signo)) {
        return false;
    }
    if (wake_pipe[1] >= 0) {
        (void)!write(wake_pipe[1], "s", 1);
    }
    return true;
}

int fatal_signal_fd() {
    return wake_pipe[0];
}

int pending_fatal_signal() {
    return recorded.load();
}

void set_fatal_signal_hook(void (*hook)(int signo)) {
    ending_hook = hook;
}

void end_if_fatal_signal() {
    const int signo = recorded.load();
    if (signo == 0 || ending) {
        return;
    }
    // Set before the hook runs, so that a nested call returns at once instead of starting the
    // ending again.
    ending = true;
    if (ending_hook != nullptr) {
        ending_hook(signo);
    }
    end_run_on_signal(signo);
    write_log("Exiting on signal %d\n", signo);
    die_by(signo);
}
