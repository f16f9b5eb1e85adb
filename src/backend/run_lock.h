#pragma once
// One job at a time. The run lock is shared with the installer, which holds it for its whole
// run and tells its children with TMB_LOCK_HOLDER; the state lock is the back-end's own, so
// that a back-end left running by a killed installer finishes before the next one starts. Both
// follow the protocol of base/lock_file.h, under the host's root `root` ("" for this host).

#include <string>

#include "backend/error.h"

namespace backend {

/// Takes the run lock, or goes on under the installer's. None when the job may go on.
Error take_run_lock(const std::string& root = "");

/// Takes the state lock, waiting a while for a back-end still busy.
Error take_state_lock(const std::string& root = "");

}  // namespace backend
