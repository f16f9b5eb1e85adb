#pragma once
// The back-end's jobs; each returns the exit status.

#include <csignal>
#include <string>

#include "backend/options.h"
#include "backend/recovery.h"

namespace backend {

class Report;

/// What every job is given.
struct JobContext {
    const Options& options;
    std::string top;  ///< the installation tree
    Report& report;
    Recovery& recovery;  ///< an upgrade waiting for this installation, if any
    const volatile sig_atomic_t& interrupted;
    bool manifest_before_locks = false;  ///< the Manifest was there before the job took its locks
};

int run_install(JobContext& job);
int run_remove(JobContext& job);
/// --recover, once recovery has run: whether the host holds one whole release or none.
int run_recover(JobContext& job);

int run_list(JobContext& job);
int run_verify(JobContext& job);
int run_release(JobContext& job);
/// The installed files of this Manifest's release that are not as it shipped them, one line
/// each: "missing|unreadable|changed|mode DESTINATION"; configuration files are not looked at.
int run_drift(JobContext& job);
/// Per file system: "FREE_KIB NEED_KIB MOUNT_POINT", for the disk-space check.
int run_disk_space(JobContext& job);

}  // namespace backend

namespace backend {

struct Transaction;
enum class Outcome;

/// The last progress line and log record of a changing job, and its exit status.
int conclude(JobContext& job, const Transaction& t, Outcome outcome);

/// A job that stops before its first change: an upgrade waiting for it is undone.
int give_up(JobContext& job, const std::string& why_logged);

}  // namespace backend
