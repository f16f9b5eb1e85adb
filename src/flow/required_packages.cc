/*
 * Runs the package-manager script first as a check, which captures the list of missing packages,
 * and then, once the user agrees, as an install. The exit status and the captured text together
 * decide what follows: go on, ask again, or end the run with a message that holds the list. When
 * only optional packages stay missing, their names are noted and the run goes on. Each command
 * comes from a function that fails when the line would be too long, and that is tested before the
 * command is executed.
 */
#include "flow/required_packages.h"

#include <string>
#include <utility>

#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "common/i18n.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "exec/command_runner.h"
#include "flow/answer_log.h"
#include "flow/backend_command.h"
#include "flow/package_list.h"
#include "screens/choice.h"
#include "screens/dialogs.h"
#include "screens/exit.h"
#include "screens/spinner.h"

namespace {

constexpr int kInstalled = 0;
constexpr int kOtherPackageManagerRunning = 123;
constexpr int kNoPackageManager = 124;
constexpr int kInstallAttempts = 5;

// Ends the run with `format` filled with the rewritten list.
[[noreturn]] void fail_with_list(const char* format, const CapturedOutput& list) {
    (void)prepare_output_message(list.get());
    char message[4096];
    (void)format_bounded(message, sizeof message, format, list.text());
    // The filled text goes in as an argument of "%s", so a percent sign in the script's output is
    // not read as a format.
    Error(1, "%s", message);
}

// pm.sh's own account of a failure ("pm.sh: ..."), its last such line, for the result.
void note_pm_error(const CapturedOutput& output) {
    const std::string text = output.get() != nullptr ? output.get() : "";
    std::string last;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        // rfind with start 0 can match only at the beginning of the line, so "x pm.sh: y" is
        // passed over. Each match replaces the one before; with no match `last` stays empty.
        if (line.rfind("pm.sh: ", 0) == 0) {
            last = line;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    note_reason_detail(last);
}

[[noreturn]] void command_too_long() {
    Error(1, "%s", pm_command_too_long_message());
}

// Asks whether to install the packages of `list`; ends the run on a confirmed cancel.
void ask_to_install(const CapturedOutput& list) {
    (void)prepare_output_message(list.get());
    char question[4096];
    (void)format_bounded(
        question, sizeof question,
        _("You need to install the following components before you can proceed:\n%sDo you want "
          "to install them now?"),
        list.text());
    // 0 is the cancel answer; any other lets download_required_packages go on to the install.
    if (log_choice("component installation",
                   scrChoise(_("Component Installation"), question, 1, 0)) == 0) {
        insExit(10);
    }
}

}  // namespace

const char* no_package_manager_format() {
    return _(
        "Installer cannot detect package manager on your system. Install the following packages "
        "and rerun Tembrel Ferrant for Containers installation:\n%s");
}

const char* unidentified_packages_message() {
    return _(
        "Unable to identify the missing components. Please contact the Tembrel support team for "
        "assistance.");
}

const char* pm_command_too_long_message() {
    return _(
        "The command line of the package-manager script would be longer than 4095 characters "
        "and cannot be run. Give a shorter --log-path.");
}

// The check's status is tested from the special to the general: 124 also differs from 0, so it
// must be handled before the test that calls every other non-zero status a failed query.
void download_required_packages() {
    const base::Result<std::string> check = format_pm_check_command(product_codename);
    if (!check) {
        command_too_long();
    }
    CapturedOutput list;
    int status = execCmd2(check->c_str(), list.fill());
    if (status == kNoPackageManager) {
        if (check_list_for_mandatory_packages(list.get())) {
            fail_with_list(no_package_manager_format(), list);
        }
        // Only optional packages are missing: they are neither installed nor reported.
        note_optional_packages_missing(package_names(list.get(), 'o'));
        return;
    }
    if (status != 0) {
        note_pm_error(list);
        Error(1, "%s", unidentified_packages_message());
    }
    // Status 0 with an empty list means nothing is missing: the run goes on with no question asked
    // and no change noted.
    if (check_list_empty(list.get())) {
        return;
    }
    ask_to_install(list);

    // Built separately from the check command, as it also carries log_path: the check may fit
    // where this one does not.
    const base::Result<std::string> install = format_pm_install_command(product_codename, log_path);
    if (!install) {
        command_too_long();
    }
    // Noted before the first attempt, so an install that fails halfway still counts as a change
    // begun.
    note_change_started();
    for (int attempt = 1;; ++attempt) {
        CapturedOutput output;
        status = execCmd3(install->c_str(), output.fill(), progress_func, nullptr);
        // Status 123 on attempts 1 to 4 asks whether to retry. On attempt 5 the condition is
        // false, so the same status falls through to the failure handling below and the loop ends
        // there. `output` is made anew for each attempt, so text of an earlier one does not mix
        // in.
        if (status == kOtherPackageManagerRunning && attempt < kInstallAttempts) {
            const int retry = scrChoiseRetry(
                _("Error"),
                _("Failed to install required packages because another instance of package "
                  "manager is already running. You may retry or cancel installation."),
                1);
            log_answer("another package manager is running", retry != 0 ? "Retry" : "Cancel",
                       screen_or_default());
            if (retry == 0) {
                insExit(10);
            }
            continue;
        }
        if (status == kInstalled) {
            // What the script printed are the optional packages it could not install.
            note_optional_packages_missing(package_names(output.get(), '\0'));
            // The names were taken from `output` just above; the move empties it, so it has to
            // come last.
            opt_packages_not_installed = std::move(output);
            return;
        }
        if (check_list_for_mandatory_packages(output.get())) {
            fail_with_list(_("An error occurred while installing the following packages:\n%s\n"
                             "Install these packages manually and start the Tembrel Ferrant for "
                             "Containers installation again."),
                           output);
        }
        // Error does not return, so the script's own reason is noted first.
        note_pm_error(output);
        Error(1, "%s", _("An unknown error occurred while installing the required packages."));
    }
}
