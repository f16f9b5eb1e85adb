#include "flow/backend_run.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "base/error_line.h"
#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "common/i18n.h"
#include "common/product.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "exec/command_runner.h"
#include "exec/progress_reader.h"
#include "exec/progress_sink.h"
#include "exec/shell_quote.h"
#include "flow/backend_command.h"
#include "flow/backend_signal.h"
#include "flow/change_guard.h"
#include "flow/package_list.h"
#include "flow/required_packages.h"
#include "screens/dialogs.h"
#include "screens/progress_windows.h"

namespace {

const BackendRun kInstallRuns[] = {{"-i", kTreeManifest, 1, 0}};
const BackendRun kUpgradeRuns[] = {{"-e --skip-sections config", kInstalledManifest, 2, 0},
                                   {"-i", kTreeManifest, 2, 1}};
const BackendRun kRemoveRuns[] = {{"-e", kInstalledManifest, 1, 0}};

// Recommends the optional packages that pm.sh could not install, and releases the list.
void show_optional_packages_notice() {
    if (opt_packages_not_installed.get() == nullptr) {
        return;
    }
    char message[4096] = "";
    (void)prepare_output_message(opt_packages_not_installed.get());
    (void)format_bounded(message, sizeof message,
                         _("%s was successfully installed, but we recommend you to install the "
                           "following packages as well:\n%s"),
                         kProductName, opt_packages_not_installed.text());
    show_message2(message, _("Ok"), _("Components installation"));
    opt_packages_not_installed.reset();
}

// A back-end that a signal ended (the shell says 128 + N; -1: its end is not known) may have
// left its job half done, the release's files aside and the marker naming it: its recovery
// puts the host back at one complete release before the run ends.
void recover_after_a_killed_backend(int result) {
    if (result >= 0 && (result <= 128 || result >= 128 + NSIG)) {
        return;
    }
    char cmd[4096];
    if (!format_bounded(cmd, sizeof cmd, "./installer-cli --logfile=%s --recover 2>&1",
                        shell_quote(log_path).c_str())) {
        return;
    }
    CapturedOutput output;
    (void)execCmd2(cmd, output.fill());
    // What the recovery could not put right belongs with the back-end's errors of the result.
    const std::string_view said = output.text();
    for (size_t start = 0; start < said.size();) {
        const size_t end = std::min(said.find('\n', start), said.size());
        const std::string_view line = said.substr(start, end - start);
        if (line.starts_with(base::kBackendErrorPrefix)) {
            note_backend_error(line);
        }
        start = end + 1;
    }
}

void run_all(std::span<const BackendRun> runs) {
    for (const BackendRun& run : runs) {
        run_cli_installer_parted(run.options, run.manifest, run.num_parts, run.part);
    }
}

}  // namespace

std::span<const BackendRun> backend_runs_of(installAction act) {
    switch (act) {
        case ACTION_UPGRADE:
            return kUpgradeRuns;
        case ACTION_REMOVE:
            return kRemoveRuns;
        default:
            return kInstallRuns;
    }
}

const char* backend_command_too_long_message() {
    return _(
        "The command line of the installation program would be longer than 4095 characters and "
        "cannot be run. Give a shorter --log-path.");
}

void install_full() {
    note_action_taken();
    char notice[1024];
    (void)format_bounded(notice, sizeof notice, _("Please wait while %s is in progress"),
                         get_action_name(action));
    const std::unique_ptr<progWinData, decltype(&free)> window(winSimpleProgress(notice), free);
    // The window is there in screen mode only.
    ScaleProgress scale;
    NoProgressShown no_scale;
    progress.sink = window != nullptr ? static_cast<ProgressSink*>(&scale) : &no_scale;
    run_installation();
    progress.sink = nullptr;
}

void run_installation() {
    if (action == ACTION_REMOVE) {
        components[0] = '\0';
    } else {
        // Nothing changes before the command lines and the new tree have been checked.
        guard_the_change();
        download_required_packages();
    }
    run_all(backend_runs_of(action));
    show_optional_packages_notice();
}

void run_cli_installer_parted(const char* options, const char* manifest, int8_t num_parts,
                              int8_t part) {
    const base::Result<std::string> cmd =
        format_backend_command(log_path, components, force_mode != 0, options, manifest);
    if (!cmd) {
        Error(1, "%s", backend_command_too_long_message());
    }
    progress.progress = 0;
    progress.num_parts = num_parts;
    progress.part = part;
    progress.action = action;
    note_change_started();
    prepare_backend_settling();
    const int result = exec_with_progress(cmd->c_str(), &progress);
    note_backend_status(result);
    if (result != 0) {
        note_reason_detail(last_backend_error());
        recover_after_a_killed_backend(result);
        Error(1, _("Error during configuration %s. Look at %s for more information."), kProductName,
              log_path);
    }
}
