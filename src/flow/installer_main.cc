#include "flow/installer_main.h"

#include <cstdlib>

#include "common/log.h"
#include "common/product.h"
#include "common/run_state.h"
#include "flow/backend_run.h"
#include "flow/command_line.h"
#include "flow/restrictions.h"
#include "flow/run_lock.h"
#include "flow/startup.h"
#include "screens/fatal_signals.h"
#include "screens/finish.h"
#include "screens/screen_mode.h"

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
    take_run_lock();
    if (unattended) {
        install_fatal_signal_handlers();
        write_log("Unattended install mode.\n");
    } else {
        enter_screen_mode();
    }
    (void)setenv("TMB_WRAPPER_LIBREPO", "", 1);

    show_welcome_screen();
    check_restrictions();
    install_full();
    (void)show_finish_screen(action, 0, 0);
    leave_screen_mode();
    return 0;
}
