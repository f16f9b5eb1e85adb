#include "common/run_result.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/journal_format.h"
#include "base/write_all.h"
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
RunOutcome noted = RunOutcome::kNone;
std::optional<std::string> noted_reason;
std::string noted_detail;
// The back-end's journal: there while a job of it is unfinished.
const std::string journal_path = std::string(base::kStateDir) + "/" + base::kJournalName;
bool change_started = false;
std::vector<std::string> optional_missing;
std::vector<CheckLine> checks;
std::optional<int> backend_status;
std::vector<std::string> backend_errors;
std::atomic<bool> ending{false};

// The result that a fatal signal writes, made ready on the main thread in the buffer that
// ready_plan does not name and then switched to, so that the handler never reads one that is
// being written.
constexpr size_t kPlanBytes = 1 << 16;
constexpr size_t kPathBytes = 8192;
constexpr size_t kReleaseBytes = 1024;
struct SignalPlan {
    char text[kPlanBytes];
    size_t piece_len[4];
    bool has_file;
    char path[kPathBytes];
    // What standard error and the log say when the file cannot be written, around the reason.
    char said[2][kPathBytes];
    char logged[kPathBytes];
};
SignalPlan plans[2];
std::atomic<int> ready_plan{-1};
char signal_marker[kReleaseScanBytes];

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
    if (log_path[0] == '/' || log_path[0] == '\0' || getcwd(cwd, sizeof cwd) == nullptr) {
        return log_path;
    }
    return std::string(cwd) + (strcmp(cwd, "/") == 0 ? "" : "/") + log_path;
}

RunReport report_for(RunOutcome outcome, int status) {
    RunReport report;
    report.product = kProductName;
    report.version = medium_version;
    report.action = result_action();
    report.outcome = outcome_word(outcome);
    report.exit_status = status;
    report.installed_before = release_value(installed_start);
    report.reason = noted_reason;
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
    const int len = snprintf(nullptr, 0, format, progName, result_file, reason);
    std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    (void)snprintf(text.data(), text.size() + 1, format, progName, result_file, reason);
    return text;
}

void copy_text(char* to, size_t size, const std::string& text) {
    size_t len = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(to, text.data(), len);
    to[len] = '\0';
}

void prepare_signal_plan() {
    if (!begun) {
        return;
    }
    const int next = ready_plan.load() == 0 ? 1 : 0;
    SignalPlan& plan = plans[next];
    auto pieces = result_json_pieces(report_for(RunOutcome::kFailed, 0));
    size_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.size();
    }
    plan.has_file = result_file != nullptr && total <= sizeof plan.text &&
                    strlen(result_file) < sizeof plan.path;
    if (plan.has_file) {
        size_t at = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            memcpy(plan.text + at, pieces[i].data(), pieces[i].size());
            plan.piece_len[i] = pieces[i].size();
            at += pieces[i].size();
        }
        copy_text(plan.path, sizeof plan.path, result_file);
        // The message with a mark where the reason goes, cut there.
        const std::string said = cannot_write_message("\x01");
        const size_t mark = said.find('\x01');
        copy_text(plan.said[0], sizeof plan.said[0], said.substr(0, mark));
        copy_text(plan.said[1], sizeof plan.said[1],
                  mark == std::string::npos ? "" : said.substr(mark + 1));
        copy_text(plan.logged, sizeof plan.logged,
                  std::string("Cannot write the result file ") + result_file + ": ");
    }
    ready_plan.store(next);
}

// Appends to a fixed buffer, cutting what does not fit; for the signal handler.
struct FixedText {
    char* buf;
    size_t size;
    size_t len = 0;
    void add(const char* text, size_t n) {
        for (size_t i = 0; i < n && len + 1 < size; ++i) {
            buf[len++] = text[i];
        }
        buf[len] = '\0';
    }
    void add(const char* text) { add(text, strlen(text)); }
    void add_number(int value) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 16);
        while (n > 0) {
            add(&digits[--n], 1);
        }
    }
};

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
    return "failed";
}

std::array<std::string, 4> result_json_pieces(const RunReport& report) {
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
    if (!begun) {
        begun = true;
        ManifestRelease tree = read_manifest_release(kTreeManifest);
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
    size_t end = reason.find_last_not_of('\n');
    noted_reason = end == std::string::npos ? "" : reason.substr(0, end + 1);
    prepare_signal_plan();
}

void note_reason_detail(const std::string& detail) {
    noted_detail = detail;
    prepare_signal_plan();
}

void note_backend_error(std::string_view line) {
    const std::string kept(line.substr(0, kBackendErrorBytes));
    std::erase(backend_errors, kept);
    backend_errors.push_back(kept);
    if (backend_errors.size() > kKeptBackendErrors) {
        backend_errors.erase(backend_errors.begin());
    }
}

void note_backend_status(int status) {
    backend_status = status;
    prepare_signal_plan();
}

std::optional<std::string> release_after(const ManifestRelease& marker) {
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
    report.installed_after = release_after(read_manifest_release(kInstalledManifest));
    if (int error = write_file_atomically(result_file, result_json(report)); error != 0) {
        write_log("Cannot write the result file %s: %s\n", result_file, strerror(error));
        (void)fflush(stdout);
        (void)fputs(cannot_write_message(strerror(error)).c_str(), stderr);
    }
}

void end_run_on_signal(int signo) {
    const int index = ready_plan.load();
    if (index < 0 || ending.exchange(true)) {
        return;
    }
    const SignalPlan& plan = plans[index];
    if (!plan.has_file) {
        return;
    }

    std::string_view after;
    const bool installed = read_manifest_release_signal_safe(kInstalledManifest, signal_marker,
                                                             sizeof signal_marker, &after);
    char after_json_text[6 * kReleaseBytes + 3];
    FixedText after_json{after_json_text, sizeof after_json_text};
    struct stat journal;
    if (stat(journal_path.c_str(), &journal) == 0) {
        after_json.add("\"unknown\"");  // an unfinished job: see release_after
    } else if (!installed) {
        after_json.add("null");
    } else if (after.empty() || after.size() >= kReleaseBytes) {
        after_json.add("\"unknown\"");
    } else {
        after_json.add("\"");
        json_escape(after,
                    [&after_json](const char* piece, size_t n) { after_json.add(piece, n); });
        after_json.add("\"");
    }
    char status_text[16];
    FixedText status{status_text, sizeof status_text};
    status.add_number(128 + signo);
    char reason_text[64];
    FixedText reason{reason_text, sizeof reason_text};
    reason.add("\"Ended by signal ");
    reason.add_number(signo);
    reason.add("\"");
    size_t at = 0;
    std::string_view pieces[7];
    for (int i = 0; i < 4; ++i) {
        pieces[2 * i] = std::string_view(plan.text + at, plan.piece_len[i]);
        at += plan.piece_len[i];
    }
    pieces[1] = std::string_view(status.buf, status.len);
    pieces[3] = std::string_view(after_json.buf, after_json.len);
    pieces[5] = std::string_view(reason.buf, reason.len);
    const int error = write_file_atomically_signal_safe(plan.path, pieces, 7);
    if (error != 0) {
        // strerror may allocate; the description alone is safe, though untranslated.
        const char* why = strerrordesc_np(error);
        why = why != nullptr ? why : "unknown error";
        char record[kPathBytes + 256];
        FixedText logged{record, sizeof record};
        logged.add(plan.logged);
        logged.add(why);
        logged.add("\n");
        write_log_signal_safe(record);
        for (const char* piece : {plan.said[0], why, plan.said[1]}) {
            (void)base::write_all(STDERR_FILENO, piece, strlen(piece));
        }
    }
}
