#include "screens/fatal_signals.h"

#include <signal.h>
#include <slang.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "screens/console_level.h"

namespace {

struct termios saved_termios;
bool termios_saved = false;

// What the terminal needs to leave the screen mode, looked up while that is still allowed.
char terminal_reset[256];
size_t terminal_reset_len = 0;

void append_text(const char* value) {
    if (value == nullptr) {
        return;
    }
    size_t len = strlen(value);
    if (terminal_reset_len + len < sizeof terminal_reset) {
        memcpy(terminal_reset + terminal_reset_len, value, len);
        terminal_reset_len += len;
    }
}

void append_capability(const char* name) {
    append_text(SLtt_tgetstr(const_cast<char*>(name)));
}

// write() may take less than all of it, on a terminal as well.
void write_all(int fd, const char* text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void on_fatal_signal(int signo) {
    int saved_errno = errno;
    if (innewt) {
        write_all(STDOUT_FILENO, terminal_reset, terminal_reset_len);
        if (termios_saved) {
            (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        }
    }
    restore_console_level();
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

void save_terminal_state() {
    termios_saved = tcgetattr(STDIN_FILENO, &saved_termios) == 0;
}

void install_fatal_signal_handlers() {
    prepare_signal_safe_log();
    if (innewt) {
        // As newt leaves: the cursor to the bottom line, cleared of the help line (the shell
        // goes on there when the terminal has no alternate screen), attributes, character set
        // and colours off, cursor visible, keypad off, and out of the alternate screen.
        char* move = SLtt_tgetstr(const_cast<char*>("cm"));
        if (move != nullptr && SLtt_Screen_Rows > 0) {
            append_text(SLtt_tgoto(move, 0, SLtt_Screen_Rows - 1));
        }
        for (const char* name : {"me", "ce", "ae", "op", "ve", "ke", "te"}) {
            append_capability(name);
        }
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
