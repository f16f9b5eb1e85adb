#pragma once
// Undoing and completing the changes of a journal. Both only look at what is there now, so
// each may be stopped at any point and run again from the start: what a crash interrupts,
// the next run of the back-end finishes.

#include <csignal>
#include <string>
#include <vector>

#include "backend/journal.h"
#include "backend/options.h"

namespace backend {

class Report;

/// Puts back what the changes replaced or moved aside, the last change first, and removes
/// what they added; then flushes, sweeps and closes the journal. None when all went back.
Error roll_back(const std::vector<Record>& records, Report& report);

/// Drops what the changes kept and removes the directories marked to go; then flushes, sweeps
/// (which takes any new file that a crash left unrenamed), closes the journal and removes the
/// installation record of a removal. It stops at its first error, or before the journal is
/// closed when `interrupted` is set (a signal), so that the next run finishes the job. Linear
/// in the records.
Error complete(const std::vector<Record>& records, Report& report,
               const volatile sig_atomic_t& interrupted);

/// The directories that the changes touched.
std::vector<std::string> dirs_of(const std::vector<Record>& records);

/// Finishes or undoes the job that a journal left open, before the job `job` starts. An
/// upgrade whose old release waits aside stays open for an installation, which completes it:
/// then `pending` holds its records. None when the host is in order.
struct Recovery {
    bool pending = false;
    std::vector<Record> records;
    long last_n = 0;
    std::string completed;  ///< the job that recovery finished, if any
};
/// A signal (`interrupted`) stops the finishing of a committed job as complete() says.
Error recover(Job job, Report& report, Recovery& recovery,
              const volatile sig_atomic_t& interrupted);

}  // namespace backend
