#include "flow/required_packages.h"

#include <cstdlib>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/run_state.h"
#include "exec/command_runner.h"
#include "flow/backend_command.h"
#include "flow/package_list.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/exit.h"

namespace {

constexpr int kInstalled = 0;
constexpr int kOtherPackageManagerRunning = 123;
constexpr int kNoPackageManager = 124;
constexpr int kInstallAttempts = 5;

// Ends the run with `format` filled with the rewritten list; the list is released first.
[[noreturn]] void fail_with_list(const char* format, char* list) {
    (void)prepare_output_message(list);
    char message[4096];
    (void)format_bounded(message, sizeof message, format, list);
    free(list);
    Error(1, "%s", message);
}

[[noreturn]] void command_too_long() {
    Error(1, "%s",
          _("The command line of the package-manager script would be longer than 4095 "
            "characters and cannot be run. Give a shorter --log-path."));
}

// Asks whether to install the packages of `list`; ends the run on a confirmed cancel.
void ask_to_install(char* list) {
    (void)prepare_output_message(list);
    char question[4096];
    (void)format_bounded(
        question, sizeof question,
        _("You need to install the following components before you can proceed:\n%sDo you want "
          "to install them now?"),
        list);
    free(list);
    if (scrChoise(_("Component Installation"), question, 1, 0) == 0) {
        insExit(10);
    }
}

}  // namespace

int download_required_packages() {
    char cmd[4096];
    if (!format_pm_check_command(cmd, sizeof cmd, product_codename)) {
        command_too_long();
    }
    char* list = nullptr;
    int status = execCmd2(cmd, &list);
    if (status == kNoPackageManager) {
        if (check_list_for_mandatory_packages(list)) {
            fail_with_list(_("Installer cannot detect package manager on your system. Install the "
                             "following packages and rerun Tembrel Ferrant for Containers "
                             "installation:\n%s"),
                           list);
        }
        // Only optional packages are missing: they are neither installed nor reported.
        free(list);
        return 0;
    }
    if (status != 0) {
        free(list);
        Error(1, "%s",
              _("Unable to identify the missing components. Please contact the Tembrel support "
                "team for assistance."));
    }
    if (check_list_empty(list)) {
        free(list);
        return 0;
    }
    ask_to_install(list);

    if (!format_pm_install_command(cmd, sizeof cmd, product_codename, log_path)) {
        command_too_long();
    }
    for (int attempt = 1;; ++attempt) {
        char* output = nullptr;
        status = execCmd3(cmd, &output, progress_func, nullptr);
        if (status == kOtherPackageManagerRunning && attempt < kInstallAttempts) {
            free(output);
            if (scrChoiseRetry(_("Error"),
                               _("Failed to install required packages because another instance "
                                 "of package manager is already running. You may retry or cancel "
                                 "installation."),
                               1) == 0) {
                insExit(10);
            }
            continue;
        }
        if (status == kInstalled) {
            // What the script printed are the optional packages it could not install.
            opt_packages_not_installed = output;
            return 0;
        }
        if (check_list_for_mandatory_packages(output)) {
            fail_with_list(_("An error occurred while installing the following packages:\n%s\n"
                             "Install these packages manually and start the Tembrel Ferrant for "
                             "Containers installation again."),
                           output);
        }
        free(output);
        Error(1, "%s", _("An unknown error occurred while installing the required packages."));
    }
}
