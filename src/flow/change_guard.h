#pragma once

#include <string>

#include "base/error.h"
#include "common/install_action.h"

/// Whether pm.sh's command lines (--check, --install with the log path) fit their buffers.
bool pm_lines_fit();

/// Whether the command line of each back-end run of `act` fits its buffer.
bool backend_lines_fit(installAction act);

/// The first command line of `act` that would not fit (pm.sh's for an installation or upgrade,
/// then each back-end run's), its fatal message as the Error's why(); none when they all fit.
base::Error command_lines_problem(installAction act);

/// Before anything changes in an installation or upgrade: every command line of the run is
/// built and must fit, otherwise the run ends through Error before pm.sh and the back-end have
/// run (a cut line would run some other command).
void guard_the_change();
