#include "screens/fatal_signals.h"

#include <signal.h>
#include <slang.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/run_state.h"
#include "exec/log.h"
#include "screens/console_level.h"

namespace {

struct termios saved_termios;
bool termios_saved = false;

// What the terminal needs to leave the screen mode, looked up while that is still allowed.
char terminal_reset[256];
size_t terminal_reset_len = 0;

void append_capability(const char* name) {
    char* value = SLtt_tgetstr(const_cast<char*>(name));
    if (value == nullptr) {
        return;
    }
    size_t len = strlen(value);
    if (terminal_reset_len + len < sizeof terminal_reset) {
        memcpy(terminal_reset + terminal_reset_len, value, len);
        terminal_reset_len += len;
    }
}

void on_fatal_signal(int signo) {
    int saved_errno = errno;
    if (innewt) {
        (void)!write(STDOUT_FILENO, terminal_reset, terminal_reset_len);
        if (termios_saved) {
            (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        }
    }
    restore_console_level();

    char record[] = "Exiting on signal 00\n";
    char* digits = strchr(record, '0');
    digits[0] = static_cast<char>('0' + signo / 10 % 10);
    digits[1] = static_cast<char>('0' + signo % 10);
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
        // Attributes off, cursor visible, keypad off, leave the alternate screen.
        for (const char* name : {"me", "ve", "ke", "te"}) {
            append_capability(name);
        }
    }
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    (void)sigemptyset(&action.sa_mask);
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        (void)sigaddset(&action.sa_mask, signo);
    }
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        (void)sigaction(signo, &action, nullptr);
    }
}
