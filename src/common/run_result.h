#pragma once

#include <array>
#include <optional>
#include <string>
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
    bool has_checks = false;  ///< only the check-only mode has the "checks" array
    std::vector<CheckLine> checks;
};

/// The result file's text in four pieces, between which stand the exit status, the JSON value
/// of installed_after and that of the reason, in this order; a signal handler fills them in.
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

/// end_run from the handler of a fatal signal, with async-signal-safe calls only: the outcome
/// is `failed`, the status 128 + `signo`.
void end_run_on_signal(int signo);
