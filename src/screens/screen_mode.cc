#include "screens/screen_mode.h"

#include <newt.h>
#include <slang.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/product.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "screens/console_level.h"
#include "screens/exit.h"
#include "screens/fatal_signals.h"
#include "screens/terminal_size.h"
#include "screens/window_stack.h"

namespace {

[[noreturn]] void cannot_open_screen(const char* log_line, const std::string& message) {
    restore_console_level();
    write_log("%s", log_line);
    note_reason(message);
    (void)fputs(message.c_str(), stderr);
    insExit(1);
}

// The message when the screens cannot open, with nothing more to say about why.
std::string no_screen_message() {
    return format_string(
        _("%s: cannot open the screen.\nRun it from a terminal, or unattended with "
          "--install or --remove.\n"),
        progName);
}

// What keeps the screens from working at all is found out before anything is changed: without
// any terminal newt draws into nothing and waits for keys that never come; on a terminal that
// cannot place the cursor S-Lang gives up and exits by itself, past insExit and with the
// console level lowered. Standard input and output may be anything else, as with newt: the
// keys come from the terminal.
void check_terminal(bool have_terminal) {
    if (!have_terminal) {
        cannot_open_screen("Cannot open the screen: there is no terminal to take keys from.\n",
                           no_screen_message());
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
}

}  // namespace

void enter_screen_mode() {
    // A signal between lowering the console level and installing the handler would leave the
    // terminal raw and the level lowered: it waits until the handler is there.
    block_fatal_signals(true);
    const bool have_terminal = save_terminal_state();
    setup_console_level();
    check_terminal(have_terminal);
    if (newtInit() != 0) {
        cannot_open_screen("Cannot open the screen: newt could not start.\n", no_screen_message());
    }
    newtCls();
    watch_terminal_size();
    innewt = 1;
    show_header();
    install_fatal_signal_handlers();
    block_fatal_signals(false);
}

void leave_screen_mode() {
    if (innewt) {
        newtFinished();
        restore_console_level();
    }
}

void show_header() {
    char header[4096];
    (void)format_bounded(header, sizeof header, _("%s %d.%d Installer - (c) Tembrel"), kProductName,
                         kProductVersionMajor, kProductVersionMinor);
    addNewtHeader(header);
}

void addNewtHeader(const char* title) {
    const char* help_line = _("  <Tab> to switch between elements  |  <Space> to select");
    newtPushHelpLine(help_line);
    newtDrawRootText(0, 0, title);
    remember_root_screen(title);
}
