#include "screens/fatal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <slang.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/write_all.h"
#include "common/pending_signal.h"
#include "common/run_state.h"
#include "screens/console_level.h"

namespace {

struct termios saved_termios;
bool termios_saved = false;
int terminal = -1;      // the terminal the screen takes its keys from
int drawing_sink = -1;  // /dev/null, for the screen's output once the terminal is given back

// What the terminal needs to leave the screen mode, looked up while that is still allowed. Two
// buffers: a new terminal size fills the one the handler does not read, then switches.
struct TerminalReset {
    char text[256];
    size_t len;
};
TerminalReset terminal_resets[2];
std::atomic<int> terminal_reset_at{0};

void append_text(TerminalReset& reset, const char* value) {
    if (value == nullptr) {
        return;
    }
    size_t len = strlen(value);
    if (reset.len + len < sizeof reset.text) {
        memcpy(reset.text + reset.len, value, len);
        reset.len += len;
    }
}

std::atomic<bool> signal_taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// What must happen at once: the terminal and the console level back, and only then the signal
// recorded, so that no wait acts on it before. The rest is done where the program waits
// (common/pending_signal.h). From here on the screen's drawing goes nowhere, so that nothing
// lands on the terminal given back. Only the first signal counts.
void on_fatal_signal(int signo) {
    if (signal_taken.exchange(true)) {
        return;
    }
    int saved_errno = errno;
    if (innewt) {
        const TerminalReset& reset = terminal_resets[terminal_reset_at];
        (void)base::write_all(STDOUT_FILENO, reset.text, reset.len);
        if (termios_saved) {
            (void)tcsetattr(terminal, TCSANOW, &saved_termios);
        }
        if (drawing_sink >= 0) {
            (void)dup2(drawing_sink, STDOUT_FILENO);
        }
    }
    restore_console_level();
    (void)record_fatal_signal(signo);
    errno = saved_errno;
}

}  // namespace

bool save_terminal_state() {
    // As S-Lang finds it: the controlling terminal, else standard error, else standard input.
    if (terminal < 0) {
        terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    for (int fd : {STDERR_FILENO, STDIN_FILENO}) {
        if (terminal < 0 && isatty(fd)) {
            terminal = fd;
        }
    }
    termios_saved = terminal >= 0 && tcgetattr(terminal, &saved_termios) == 0;
    return terminal >= 0;
}

void update_terminal_reset() {
    // As newt leaves: the cursor to the bottom line, cleared of the help line (the shell goes on
    // there when the terminal has no alternate screen), attributes, character set and colours
    // off, cursor visible, keypad off, and out of the alternate screen.
    const int next = terminal_reset_at.load() == 0 ? 1 : 0;
    TerminalReset& reset = terminal_resets[next];
    reset.len = 0;
    char* move = SLtt_tgetstr(const_cast<char*>("cm"));
    if (move != nullptr && SLtt_Screen_Rows > 0) {
        append_text(reset, SLtt_tgoto(move, 0, SLtt_Screen_Rows - 1));
    }
    for (const char* name : {"me", "ce", "ae", "op", "ve", "ke", "te"}) {
        append_text(reset, SLtt_tgetstr(const_cast<char*>(name)));
    }
    terminal_reset_at = next;
}

void install_fatal_signal_handlers() {
    open_fatal_signal_pipe();
    if (innewt) {
        update_terminal_reset();
        if (drawing_sink < 0) {
            drawing_sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
    }
    struct sigaction handler = {};
    handler.sa_handler = on_fatal_signal;
    // Restarted: the program goes on to its next wait, and a write or read on the way must not
    // be cut short by the signal (the waits see it through their pipe).
    handler.sa_flags = SA_RESTART;
    (void)sigemptyset(&handler.sa_mask);
    for (int signo : kFatalSignals) {
        (void)sigaddset(&handler.sa_mask, signo);
    }
    for (int signo : kFatalSignals) {
        (void)sigaction(signo, &handler, nullptr);
    }
}

void block_fatal_signals(bool block) {
    sigset_t fatal;
    (void)sigemptyset(&fatal);
    for (int signo : kFatalSignals) {
        (void)sigaddset(&fatal, signo);
    }
    (void)sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &fatal, nullptr);
}
