/*
 * Collects what is learnt about a run as it goes and turns it into the JSON result file, on a
 * normal end or on a fatal signal. The note_ functions store facts in the variables below, and
 * report_for gathers them into a RunReport. Most of them, like begin_run, also rebuild
 * signal_report, so that an ending by signal finds a report already filled in. end_run and
 * end_run_on_signal add the status and the release then installed; the flag `ending` lets one of
 * them write, once. begin_run has to come before the notes if a signal is to leave a result.
 */
#include "common/run_result.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/journal_format.h"
#include "common/atomic_file.h"
#include "common/i18n.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/product.h"
#include "common/run_state.h"

namespace {

bool begun = false;
std::string medium_version;
ManifestRelease installed_start;
// While this is kNone, derived_outcome goes by the exit status; any other value overrides the
// status.
RunOutcome noted = RunOutcome::kNone;
std::optional<std::string> noted_reason;
std::string noted_detail;
bool change_started = false;
std::vector<std::string> optional_missing;
std::vector<CheckLine> checks;
std::optional<int> backend_status;
std::vector<std::string> backend_errors;
// Claimed with exchange by whichever ending comes first; the other then returns without writing.
std::atomic<bool> ending{false};

// What the result of a fatal signal says besides its status, its reason and the release then
// installed: as the run stood at its latest step.
std::optional<RunReport> signal_report;

// The order of the tests matters: a check stays "check" whatever else is set, and
// unattended_remove counts even while `action` still holds its initial ACTION_INSTALL.
std::string result_action() {
    if (check_only) {
        return "check";
    }
    if (action == ACTION_UPGRADE) {
        return "upgrade";
    }
    if (action == ACTION_REMOVE || unattended_remove) {
        return "remove";
    }
    // Before the action list the run is on its way to the list's first entry.
    return installed_start.readable ? "upgrade" : "install";
}

// Status 1 gives `refused` before note_change_started and `failed` after it; 10 gives `cancelled`,
// and an unlisted status such as 3 gives `failed`.
RunOutcome derived_outcome(int status) {
    if (noted != RunOutcome::kNone) {
        return noted;
    }
    switch (status) {
        case 0:
            return check_only ? RunOutcome::kChecked : RunOutcome::kCompleted;
        case 10:
            return RunOutcome::kCancelled;
        case 1:
        case 2:
            return change_started ? RunOutcome::kFailed : RunOutcome::kRefused;
        default:
            return RunOutcome::kFailed;
    }
}

// A relative log path names a file in the working directory, the tree's top, where the
// installer and its children open it; the result gives it whole, for a reader elsewhere.
std::string log_for_result() {
    if (log_path == nullptr) {
        return "";
    }
    char cwd[4096];
    // A path that is absolute or empty, or a working directory that cannot be told, leaves the
    // path as it was given.
    if (log_path[0] == '/' || log_path[0] == '\0' || getcwd(cwd, sizeof cwd) == nullptr) {
        return log_path;
    }
    // The root directory already ends in a slash: "a.log" becomes "/a.log" there, but "/tmp/a.log"
    // in /tmp.
    return std::string(cwd) + (strcmp(cwd, "/") == 0 ? "" : "/") + log_path;
}

// Leaves installed_after unset, because the marker can still change until the run ends; both
// endings read it afresh and fill it in.
RunReport report_for(RunOutcome outcome, int status) {
    RunReport report;
    report.product = kProductName;
    report.version = medium_version;
    report.action = result_action();
    report.outcome = outcome_word(outcome);
    report.exit_status = status;
    report.installed_before = release_value(installed_start);
    report.reason = noted_reason;
    // A detail without a reason is dropped, since it only explains the message above it.
    if (report.reason && !noted_detail.empty()) {
        *report.reason += "\n" + noted_detail;
    }
    report.optional_packages_missing = optional_missing;
    report.log = log_for_result();
    if (const char* why = log_failure_reason(); why != nullptr) {
        report.log_error = why;
    }
    report.has_checks = check_only != 0;
    report.checks = checks;
    report.backend_exit_status = backend_status;
    report.backend_errors = backend_errors;
    return report;
}

// "install: cannot write the result file FILE: REASON", as standard error gets it.
std::string cannot_write_message(const char* reason) {
    const char* format = _("%s: cannot write the result file %s: %s\n");
    // The first snprintf only measures. The second may write one byte more than size(), as its
    // terminator lands on the null that the string keeps after its text.
    const int len = snprintf(nullptr, 0, format, progName, result_file, reason);
    std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    (void)snprintf(text.data(), text.size() + 1, format, progName, result_file, reason);
    return text;
}

// Takes a fresh snapshot of the run. The outcome is fixed to `failed` here, so note_outcome and
// note_change_started need not call this; the status 0 only fills the place until
// end_run_on_signal sets the real one. Before begin_run there is no snapshot, and a signal then
// writes no result.
void prepare_signal_plan() {
    if (begun) {
        signal_report = report_for(RunOutcome::kFailed, 0);
    }
}

// Writes the result, or says why it could not (the reason in the C library's English when
// `english`): 0 or the errno.
void write_result(const RunReport& report, bool english) {
    if (int error = write_file_atomically(result_file, result_json(report)); error != 0) {
        // strerrordesc_np gives the untranslated text and returns null for an unknown error
        // number, hence the fallback below.
        const char* why = english ? strerrordesc_np(error) : strerror(error);
        why = why != nullptr ? why : "unknown error";
        write_log("Cannot write the result file %s: %s\n", result_file, why);
        (void)fflush(stdout);
        (void)fputs(cannot_write_message(why).c_str(), stderr);
    }
}

}  // namespace

const char* outcome_word(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kCompleted:
            return "completed";
        case RunOutcome::kCancelled:
            return "cancelled";
        case RunOutcome::kDeclined:
            return "declined";
        case RunOutcome::kRefused:
            return "refused";
        case RunOutcome::kNotEnoughSpace:
            return "not-enough-space";
        case RunOutcome::kChecked:
            return "checked";
        case RunOutcome::kFailed:
        case RunOutcome::kNone:
            break;
    }
    // kNone has no word of its own and reads as "failed".
    return "failed";
}

std::array<std::string, 4> result_json_pieces(const RunReport& report) {
    // A missing value becomes the bare JSON null, not a string holding that word.
    auto value = [](const std::optional<std::string>& text) {
        return text ? json_string(*text) : std::string("null");
    };
    std::array<std::string, 4> pieces;
    pieces[0] = "{\n  \"product\": " + json_string(report.product) +
                ",\n  \"version\": " + json_string(report.version) +
                ",\n  \"action\": " + json_string(report.action) +
                ",\n  \"outcome\": " + json_string(report.outcome) + ",\n  \"exit_status\": ";
    pieces[1] = ",\n  \"installed_before\": " + value(report.installed_before) +
                ",\n  \"installed_after\": ";
    pieces[2] = ",\n  \"reason\": ";
    std::string& tail = pieces[3];
    tail = ",\n  \"optional_packages_missing\": [";
    for (size_t i = 0; i < report.optional_packages_missing.size(); ++i) {
        tail += (i == 0 ? "" : ", ") + json_string(report.optional_packages_missing[i]);
    }
    tail += "],\n  \"log\": " + json_string(report.log);
    tail += ",\n  \"log_error\": " + value(report.log_error);
    // Without has_checks the key is left out altogether; with it, a run that noted no check gives
    // an empty array.
    if (report.has_checks) {
        tail += ",\n  \"checks\": [";
        for (size_t i = 0; i < report.checks.size(); ++i) {
            const CheckLine& check = report.checks[i];
            tail += std::string(i == 0 ? "\n" : ",\n") +
                    "    {\"name\": " + json_string(check.name) +
                    ", \"status\": " + json_string(check.status) +
                    ", \"detail\": " + json_string(check.detail) + "}";
        }
        tail += report.checks.empty() ? "]" : "\n  ]";
    }
    tail += ",\n  \"backend_exit_status\": " +
            (report.backend_exit_status ? std::to_string(*report.backend_exit_status) : "null");
    tail += ",\n  \"backend_errors\": [";
    for (size_t i = 0; i < report.backend_errors.size(); ++i) {
        tail += (i == 0 ? "\n    " : ",\n    ") + json_string(report.backend_errors[i]);
    }
    tail += report.backend_errors.empty() ? "]" : "\n  ]";
    tail += "\n}\n";
    return pieces;
}

// The three values must go between the pieces in just this order, because each piece ends with the
// key of the value that follows it.
std::string result_json(const RunReport& report) {
    auto pieces = result_json_pieces(report);
    return pieces[0] + std::to_string(report.exit_status) + pieces[1] +
           (report.installed_after ? json_string(*report.installed_after) : "null") + pieces[2] +
           (report.reason ? json_string(*report.reason) : "null") + pieces[3];
}

std::optional<std::string> release_value(const ManifestRelease& marker) {
    if (!marker.readable) {
        return std::nullopt;
    }
    return marker.release.empty() ? "unknown" : marker.release;
}

void begin_run() {
    // A second call keeps the releases read first, so installed_start stays what it was before the
    // run changed anything; only the snapshot is renewed.
    if (!begun) {
        begun = true;
        ManifestRelease tree = read_manifest_release(kTreeManifest);
        // The Manifest path is relative, so the working directory decides which file is read. If
        // no release comes from it, the version built into the program stands in.
        medium_version = tree.release.empty() ? kProductVersion : tree.release;
        installed_start = read_manifest_release(kInstalledManifest);
        write_log("Release installed before the run: %s; this medium's release: %s\n",
                  release_value(installed_start).value_or("none").c_str(), medium_version.c_str());
    }
    prepare_signal_plan();
}

const std::string& medium_release() {
    return medium_version;
}

const ManifestRelease& installed_at_start() {
    return installed_start;
}

void note_outcome(RunOutcome outcome) {
    noted = outcome;
}

void note_reason(const std::string& reason) {
    // "Failed\n\n" gives end 5 and keeps the first 6 characters. A text of line feeds alone
    // becomes an empty reason, which the result shows as "" and not as null.
    size_t end = reason.find_last_not_of('\n');
    noted_reason = end == std::string::npos ? "" : reason.substr(0, end + 1);
    prepare_signal_plan();
}

void note_reason_detail(const std::string& detail) {
    noted_detail = detail;
    prepare_signal_plan();
}

void note_backend_error(std::string_view line) {
    // Cut before the comparison, so two lines that differ only beyond the limit count as the same
    // one.
    const std::string kept(line.substr(0, kBackendErrorBytes));
    // Removing an equal line first moves a repeated one to the end: A B C D E followed by B gives
    // A C D E B, and a new F then pushes out A. The snapshot is not renewed here; the line enters
    // it with the next call that does so, such as note_backend_status.
    std::erase(backend_errors, kept);
    backend_errors.push_back(kept);
    // Each call adds at most one line, so dropping the oldest one is enough to keep the limit.
    if (backend_errors.size() > kKeptBackendErrors) {
        backend_errors.erase(backend_errors.begin());
    }
}

void note_backend_status(int status) {
    backend_status = status;
    prepare_signal_plan();
}

std::optional<std::string> release_after(const ManifestRelease& marker) {
    // Asked before the marker is looked at, so an unfinished job gives "unknown" even where no
    // marker is readable.
    if (base::pending_job().pending != base::Pending::None) {
        return "unknown";
    }
    return release_value(marker);
}

void note_change_started() {
    change_started = true;
}

void note_action_taken() {
    write_log("Action: %s\n", result_action().c_str());
    prepare_signal_plan();
}

void note_optional_packages_missing(std::vector<std::string> packages) {
    optional_missing = std::move(packages);
    prepare_signal_plan();
}

void note_check(const CheckLine& check) {
    checks.push_back(check);
    prepare_signal_plan();
}

void end_run(int status) {
    // The exchange comes first, so the ending is claimed even when no result file was asked for.
    if (ending.exchange(true) || result_file == nullptr) {
        return;
    }
    if (!begun) {
        // Ended before the run began (the root check): what it can tell, without records.
        begun = true;
        ManifestRelease tree = read_manifest_release(kTreeManifest);
        medium_version = tree.release.empty() ? kProductVersion : tree.release;
        installed_start = read_manifest_release(kInstalledManifest);
    }
    const RunOutcome outcome = derived_outcome(status);
    RunReport report = report_for(outcome, status);
    // Read now and not taken from installed_start, so that it shows what the run left behind.
    report.installed_after = release_after(read_manifest_release(kInstalledManifest));
    write_result(report, false);
}

void end_run_on_signal(int signo) {
    // signal_report is tested before the exchange, so a call made too early does not claim the
    // ending.
    if (!signal_report || ending.exchange(true) || result_file == nullptr) {
        return;
    }
    RunReport report = *signal_report;
    // SIGTERM, number 15, gives 143, as a shell would report it.
    report.exit_status = 128 + signo;
    report.installed_after = release_after(read_manifest_release(kInstalledManifest));
    // Replaces whatever reason and detail the snapshot held.
    report.reason = "Ended by signal " + std::to_string(signo);
    write_result(report, true);
}
