/*
 * Formats the command lines a run would issue and discards the text, only to learn whether each
 * one fits. guard_the_change ends the run at the first that does not, while the two predicates can
 * also be asked on their own, as the check-only mode does.
 */
#include "flow/change_guard.h"

#include "common/run_state.h"
#include "flow/backend_command.h"
#include "flow/backend_run.h"
#include "flow/required_packages.h"
#include "screens/dialogs.h"

bool pm_lines_fit() {
    return format_pm_check_command(product_codename) &&
           format_pm_install_command(product_codename, log_path);
}

bool backend_lines_fit(installAction act) {
    for (const BackendRun& run : backend_runs_of(act)) {
        if (!format_backend_command(log_path, components, force_mode != 0, run.options,
                                    run.manifest)) {
            return false;
        }
    }
    return true;
}

base::Error command_lines_problem(installAction act) {
    // A removal is judged by its back-end lines alone, so an overlong pm.sh line cannot block it.
    if (act != ACTION_REMOVE && !pm_lines_fit()) {
        return base::Error::because(pm_command_too_long_message());
    }
    if (!backend_lines_fit(act)) {
        return base::Error::because(backend_command_too_long_message());
    }
    return {};
}

void guard_the_change() {
    if (base::Error problem = command_lines_problem(action)) {
        Error(1, "%s", problem.why().c_str());
    }
}
