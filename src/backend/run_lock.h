#pragma once
// One job at a time. The run lock is shared with the installer, which holds it for its whole
// run and tells its children with TMB_LOCK_HOLDER; the state lock is the back-end's own, so
// that a back-end left running by a killed installer finishes before the next one starts.

#include <string>

namespace backend {

/// Takes the run lock, or goes on under the installer's. Empty when the job may go on.
std::string take_run_lock();

/// Makes the state directory and takes its lock, waiting a while for a back-end still busy.
std::string take_state_lock();

/// Whether `pid` is an ancestor of this process.
bool is_ancestor(long pid);

}  // namespace backend
