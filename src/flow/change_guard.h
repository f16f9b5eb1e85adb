#pragma once

#include <string>

#include "common/install_action.h"

/// Whether pm.sh's command lines (--check, --install with the log path) fit their buffers.
bool pm_lines_fit();

/// Whether the command line of each back-end run of `act` fits its buffer.
bool backend_lines_fit(installAction act);

/// The fatal message of the first command line of `act` that would not fit (pm.sh's for an
/// installation or upgrade, then each back-end run's), or empty when they all fit.
std::string command_lines_problem(installAction act);

/// Before anything changes in an installation or upgrade: every command line of the run is
/// built and must fit, otherwise the run ends through Error before pm.sh and the back-end have
/// run (a cut line would run some other command).
void guard_the_change();
