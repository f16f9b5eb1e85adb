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
#include "common/log.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "screens/console_level.h"

namespace {

std::atomic<void (*)(int)> signal_hook{nullptr};

struct termios saved_termios;
bool termios_saved = false;
int terminal = -1;  // the terminal the screen takes its keys from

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

void on_fatal_signal(int signo) {
    int saved_errno = errno;
    if (innewt) {
        const TerminalReset& reset = terminal_resets[terminal_reset_at];
        (void)base::write_all(STDOUT_FILENO, reset.text, reset.len);
        if (termios_saved) {
            (void)tcsetattr(terminal, TCSANOW, &saved_termios);
        }
    }
    restore_console_level();
    if (auto hook = signal_hook.load(); hook != nullptr) {
        hook(signo);
    }
    end_run_on_signal(signo);

    // "Exiting on signal %d\n", with digits made by hand.
    char record[32] = "Exiting on signal ";
    char* at = record + strlen(record);
    if (signo >= 10) {
        *at++ = static_cast<char>('0' + signo / 10 % 10);
    }
    *at++ = static_cast<char>('0' + signo % 10);
    *at++ = '\n';
    *at = '\0';
    write_log_signal_safe(record);

    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    (void)sigaction(signo, &deflt, nullptr);
    errno = saved_errno;
    (void)raise(signo);
}

}  // namespace

void set_fatal_signal_hook(void (*hook)(int signo)) {
    signal_hook = hook;
}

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
    prepare_signal_safe_log();
    if (innewt) {
        update_terminal_reset();
    }
    struct sigaction handler = {};
    handler.sa_handler = on_fatal_signal;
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
