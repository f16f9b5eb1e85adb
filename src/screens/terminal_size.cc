#include "screens/terminal_size.h"

#include <fcntl.h>
#include <signal.h>
#include <slang.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// A self-pipe: the handler writes a byte, whoever waits for keys or for the back-end watches
// the reading end.
int size_pipe[2] = {-1, -1};
std::atomic<bool> size_changed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction newt_handler;

void on_window_change(int signo) {
    int saved_errno = errno;
    (void)!write(size_pipe[1], "w", 1);  // a full pipe already says it
    size_changed = true;
    // newt marks that a resize is due; its key reader relies on that mark.
    if (newt_handler.sa_handler != SIG_DFL && newt_handler.sa_handler != SIG_IGN &&
        newt_handler.sa_handler != nullptr) {
        newt_handler.sa_handler(signo);
    }
    errno = saved_errno;
}

}  // namespace

void watch_terminal_size() {
    if (size_pipe[0] >= 0 || pipe2(size_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction handler = {};
    handler.sa_handler = on_window_change;
    (void)sigemptyset(&handler.sa_mask);
    // Restarted, so that a resize never cuts a read of a command's output short.
    handler.sa_flags = SA_RESTART;
    (void)sigaction(SIGWINCH, &handler, &newt_handler);
}

int terminal_size_fd() {
    return size_pipe[0];
}

bool take_terminal_size_change() {
    if (size_pipe[0] < 0) {
        return false;
    }
    // The flag first: a change that comes meanwhile leaves it set for the next call.
    bool changed = size_changed.exchange(false);
    char drain[64];
    while (read(size_pipe[0], drain, sizeof drain) > 0) {
        changed = true;
    }
    return changed;
}

bool terminal_size_change_pending() {
    return size_changed;
}

void resize_screen_buffer() {
    SLtt_get_screen_size();
    (void)SLsmg_reinit_smg();
}
