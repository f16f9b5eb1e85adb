#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/manifest_release.h"

// How a run ended, for the result file that --result-file names.

/// The outcome of a run. An end through Error is `refused` while nothing on the host has been
/// changed yet (no package installation, no back-end job that changes anything has started),
/// `failed` after that.
enum class RunOutcome {
    kNone,  ///< not said yet: end_run derives it from the exit status
    kCompleted,
    kFailed,
    kCancelled,
    kDeclined,
    kRefused,
    kNotEnoughSpace,
    kChecked,
};

/// The word the result file uses for `outcome` ("not-enough-space", ...).
const char* outcome_word(RunOutcome outcome);

/// One check of the check-only mode: status "ok", "warn" or "fail", the name, what was found.
struct CheckLine {
    std::string name;
    std::string status;
    std::string detail;
};

/// Everything the result file holds.
struct RunReport {
    std::string product;
    std::string version;  ///< this medium's release
    std::string action;   ///< install, upgrade, remove or check
    std::string outcome;
    int exit_status = 0;
    std::optional<std::string> installed_before;  ///< null: not installed
    std::optional<std::string> installed_after;
    std::optional<std::string> reason;  ///< the message shown, or null
    std::vector<std::string> optional_packages_missing;
    std::string log;
    std::optional<std::string> log_error;  ///< why the log lost records, or null
    bool has_checks = false;               ///< only the check-only mode has the "checks" array
    std::vector<CheckLine> checks;
    std::optional<int> backend_exit_status;   ///< the last back-end job run's; null: none ended
    std::vector<std::string> backend_errors;  ///< its "installer-cli: error: ..." lines
};

/// How many of the back-end's error lines the result file keeps (the last ones, each once),
/// and how long each may be.
inline constexpr size_t kKeptBackendErrors = 5;
inline constexpr size_t kBackendErrorBytes = 1023;

/// The result file's text in four pieces, between which stand the exit status, the JSON value
/// of installed_after and that of the reason, in this order.
std::array<std::string, 4> result_json_pieces(const RunReport& report);

/// The whole result file: one JSON object and a line feed.
std::string result_json(const RunReport& report);

/// The value installed_before and installed_after give a marker: null when there is none,
/// "unknown" when it names no release (one installed by an older release).
std::optional<std::string> release_value(const ManifestRelease& marker);

/// Takes the medium's release (the tree's Manifest, else the program's own) and the one
/// installed, logs the latter, and gets the result for a fatal signal ready. Called once the
/// working directory is the tree's top; end_run calls it when nobody did.
void begin_run();

/// This medium's release, and what was installed when the run began.
const std::string& medium_release();
const ManifestRelease& installed_at_start();

/// Sets what the exit status alone cannot tell: a decline, too little disk space, a check.
void note_outcome(RunOutcome outcome);

/// The message the run ends with, as shown (trailing line feeds dropped).
void note_reason(const std::string& reason);

/// What the program that failed said last (the back-end's "installer-cli: error: ..." line,
/// pm.sh's "pm.sh: ..." line), kept after the reason, on a line of its own, in the result file
/// only: the screens and the log show the message as it is.
void note_reason_detail(const std::string& detail);

/// One "installer-cli: error: ..." line that a back-end run printed (line end dropped), for the
/// result file's backend_errors: the last kKeptBackendErrors distinct ones of the whole run
/// are kept, each cut at kBackendErrorBytes.
void note_backend_error(std::string_view line);

/// How the latest back-end job run ended, as exec_with_progress returned it (0-255, the shell's
/// 128 + N for a signal N, -1 when its end is not known), for backend_exit_status.
void note_backend_status(int status);

/// The installed_after value of a host whose marker says `marker`: "unknown" while the journal
/// holds an unfinished job (the marker's release may lie aside under other names), otherwise
/// release_value(marker).
std::optional<std::string> release_after(const ManifestRelease& marker);

/// From here on something on the host may change: an Error is a failure, no longer a refusal.
void note_change_started();

/// Logs the action that the run takes ("Action: upgrade").
void note_action_taken();

/// The optional packages that the run leaves missing.
void note_optional_packages_missing(std::vector<std::string> packages);

/// One check of the check-only mode, in the order shown.
void note_check(const CheckLine& check);

/// Writes the result file when one was asked for (a file that cannot be written is said on
/// standard error; the status stays). Does its work once.
void end_run(int status);

/// end_run for a fatal signal `signo`: the outcome `failed`, the status 128 + `signo`, the reason
/// "Ended by signal N", the rest as the run stood at its latest step (a reason that could not be
/// written is given in the C library's English). Nothing before begin_run, and only once.
void end_run_on_signal(int signo);
