/*
 * Turns the end of a job into its last log lines and its exit status. conclude() maps the outcome
 * of a transaction to a status; give_up() serves a job that stops before its first change, rolls
 * back an upgrade that is still pending, and returns 1 either way.
 */
#include "backend/jobs.h"
#include "backend/recovery.h"
#include "backend/report.h"
#include "backend/transaction.h"

namespace backend {

int conclude(JobContext& job, const Transaction& t, Outcome outcome) {
    Report& report = job.report;
    switch (outcome) {
        case Outcome::Done:
            // A job that skipped errors still ran to its end, but returns 1 so that the caller can
            // tell it from a full success.
            if (report.errors() > 0) {
                const std::string n = std::to_string(report.errors());
                report.step(100, "Finished with " + n + " error(s) skipped");
                report.log("the " + t.description + " finished with " + n + " error(s) skipped");
                return 1;
            }
            report.step(100, "Finished");
            report.log("the " + t.description + " is complete");
            return 0;
        case Outcome::Interrupted:
            report.log("the " + t.description + " was interrupted by signal " +
                       std::to_string(job.interrupted));
            // The shell's convention: SIGTERM, 15, gives 143.
            return 128 + job.interrupted;
        case Outcome::Orphaned:
            report.log("the " + t.description + " is undone: its installer is gone");
            return 1;
        case Outcome::Failed:
            break;
    }
    report.log("stopped after an error; the " + t.description + " is not done");
    return 1;
}

int give_up(JobContext& job, const std::string& why_logged) {
    Report& report = job.report;
    if (!job.recovery.pending) {
        report.log(why_logged + "; nothing was changed");
        return 1;
    }
    // Whatever roll_back() returns that is not empty counts as failure, so the log says that the
    // old release is back only after an empty result.
    if (!roll_back(job.recovery.records, report).empty()) {
        report.error(
            "cannot put the release before this one back; the next run of "
            "installer-cli tries again");
        return 1;
    }
    report.log(why_logged + "; the upgrade is undone: the release before it is back in place");
    return 1;
}

}  // namespace backend
