/*
 * Takes one run from its arguments to its exit status: set-up, the run lock, then either the
 * check-only mode or the screens and the installation. An end deep inside the run arrives as a
 * RunEnd exception, which installer_main turns into the returned status.
 */
#include "flow/installer_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/product.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "flow/backend_run.h"
#include "flow/check_mode.h"
#include "flow/command_line.h"
#include "flow/release_check.h"
#include "flow/restrictions.h"
#include "flow/run_lock.h"
#include "flow/startup.h"
#include "flow/temp_dir.h"
#include "screens/console_level.h"
#include "screens/exit.h"
#include "screens/fatal_signals.h"
#include "screens/finish.h"
#include "screens/screen_mode.h"

namespace {

// The run from start to its last step; every earlier end leaves through end_the_run.
void run_installer(int argc, char** argv) {
    progName = argv[0];
    progPath = getProgPath(progName);
    // Comes before the parsing so that the messages of parseCmdLine already find their catalogue
    // bound.
    enter_tree_and_bind_catalogue();

    parseCmdLine(argc, argv);
    if (show_version) {
        report_ver();
    }
    // popt leaves the pointer null without --log-path. The command lines built later contain this
    // path, so the default has to be set before them.
    if (log_path == nullptr) {
        log_path = const_cast<char*>(kDefaultLogPath);
    }
    if (help) {
        usage(0);
    }
    // Ends the run before the root check and the run lock, so verifying the tree needs neither.
    if (verify_release) {
        run_verify_release();
    }
    check_root(progName);

    write_log("\n\n%s %s Installer started.\n", kProductName, kProductVersion);
    if (unattended) {
        // Each notice reaches standard output before anything reaches standard error.
        (void)setvbuf(stdout, nullptr, _IOLBF, 0);
        install_fatal_signal_handlers();
        write_log(check_only ? "Check-only mode: nothing on the host is changed.\n"
                             : "Unattended install mode.\n");
    }
    // A check-only run takes the lock as well.
    take_run_lock();
    // Put back before the screens lower it again, and logged once the mode is.
    const std::string kept_level = restore_kept_console_level();
    if (!unattended) {
        enter_screen_mode();
    }
    if (!kept_level.empty()) {
        write_log("%s", kept_level.c_str());
    }
    (void)setenv("TMB_WRAPPER_LIBREPO", "", 1);
    hand_children_a_safe_temp_dir();
    begin_run();
    // run_check does not return, so the steps below belong only to runs that may change the host.
    if (check_only) {
        run_check();
    }

    show_welcome_screen();
    check_restrictions();
    install_full();
    (void)show_finish_screen(action, 0, 0);
    leave_screen_mode();
    end_run(0);
}

}  // namespace

int installer_main(int argc, char** argv) {
    try {
        run_installer(argc, argv);
    } catch (const RunEnd& end) {
        return end.status();
    }
    return 0;
}
