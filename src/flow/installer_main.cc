#include "flow/installer_main.h"

#include <libgen.h>
#include <newt.h>
#include <signal.h>
#include <slang.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/product.h"
#include "common/run_state.h"
#include "flow/backend_run.h"
#include "flow/command_line.h"
#include "flow/restrictions.h"
#include "flow/startup.h"
#include "screens/console_level.h"
#include "screens/exit.h"
#include "screens/fatal_signals.h"
#include "screens/finish.h"
#include "screens/screen_mode.h"

namespace {

void enter_tree_and_bind_catalogue() {
    std::string dir_copy = progPath;
    dirPath = dirname(dir_copy.data());
    (void)!chdir(dirPath.c_str());
    (void)!chdir("..");

    (void)setlocale(LC_ALL, "");
    char catalogue_dir[4096];
    (void)format_bounded(catalogue_dir, sizeof catalogue_dir, "%s/../resources", dirPath.c_str());
    (void)bindtextdomain("install", catalogue_dir);
    (void)textdomain("install");
}

// The signals that end the run through the handler that gives the terminal back.
void block_fatal_signals(int how) {
    sigset_t fatal;
    (void)sigemptyset(&fatal);
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        (void)sigaddset(&fatal, signo);
    }
    (void)sigprocmask(how, &fatal, nullptr);
}

// The smallest terminal on which every window fits whole: the licence window is 71 columns
// wide with its shadow (a 64-column text box, its scroll bar and the frame), the welcome window
// 17 rows high with its shadow, between the header and the help line.
constexpr int kMinColumns = 71;
constexpr int kMinRows = 19;

[[noreturn]] void cannot_open_screen(const char* log_line, const std::string& message) {
    restore_console_level();
    write_log("%s", log_line);
    (void)fputs(message.c_str(), stderr);
    insExit(1);
}

// Whatever keeps the screens from working is found out before anything is changed: without a
// terminal newt draws into nothing and waits for keys that never come; on a terminal that
// cannot place the cursor S-Lang gives up and exits by itself, past insExit and with the
// console level lowered; on a small one the windows are cut and their buttons may be out of
// sight.
void check_terminal() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        cannot_open_screen(
            "Cannot open the screen: standard input or output is not a terminal.\n",
            format_string(_("%s: cannot open the screen: standard input and output must be a "
                            "terminal.\nRun it from a terminal, or unattended with --install or "
                            "--remove.\n"),
                          progName));
    }
    const char* term = getenv("TERM");
    if (term == nullptr || SLtt_initialize(const_cast<char*>(term)) != 0) {
        cannot_open_screen(
            "Cannot open the screen: the terminal is unknown or cannot position the cursor.\n",
            format_string(_("%s: cannot open the screen: the terminal \"%s\" is unknown or cannot "
                            "position the cursor.\nRun it from another terminal, or unattended "
                            "with --install or --remove.\n"),
                          progName, term != nullptr ? term : ""));
    }
    // A terminal that does not tell its size (0 x 0, as many serial lines) is given the benefit
    // of the doubt.
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0 &&
        (size.ws_col < kMinColumns || size.ws_row < kMinRows)) {
        cannot_open_screen(
            "Cannot open the screen: the terminal is too small.\n",
            format_string(_("%s: cannot open the screen: the terminal has %d columns and %d "
                            "rows, and the screens need at least %d columns and %d rows.\n"
                            "Enlarge it, or run unattended with --install or --remove.\n"),
                          progName, size.ws_col, size.ws_row, kMinColumns, kMinRows));
    }
}

void open_screen() {
    // A signal between lowering the console level and installing the handler would leave the
    // terminal raw and the level lowered: it waits until the handler is there.
    block_fatal_signals(SIG_BLOCK);
    save_terminal_state();
    setup_console_level();
    check_terminal();
    if (newtInit() != 0) {
        cannot_open_screen("Cannot open the screen: newt could not start.\n",
                           format_string(_("%s: cannot open the screen.\nRun it from a "
                                           "terminal, or unattended with --install or "
                                           "--remove.\n"),
                                         progName));
    }
    newtCls();
    innewt = 1;
    show_header();
    install_fatal_signal_handlers();
    block_fatal_signals(SIG_UNBLOCK);
}

}  // namespace

int installer_main(int argc, char** argv) {
    progName = argv[0];
    progPath = getProgPath(progName);
    enter_tree_and_bind_catalogue();

    parseCmdLine(argc, argv);
    if (show_version) {
        report_ver();
    }
    if (log_path == nullptr) {
        log_path = const_cast<char*>(kDefaultLogPath);
    }
    if (help) {
        usage(0);
    }
    check_root(progName);

    write_log("\n\n%s %s Installer started.\n", kProductName, kProductVersion);
    if (unattended) {
        install_fatal_signal_handlers();
        write_log("Unattended install mode.\n");
    } else {
        open_screen();
    }
    (void)setenv("TMB_WRAPPER_LIBREPO", "", 1);

    show_welcome_screen();
    check_restrictions();
    install_full();
    (void)show_finish_screen(action, 0, 0);
    if (innewt) {
        newtFinished();
        restore_console_level();
    }
    return 0;
}
