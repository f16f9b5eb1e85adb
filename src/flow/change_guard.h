#pragma once

#include <string>

#include "common/install_action.h"

/// What the back-end's read-only job "installer-cli --verify Manifest" says of the tree's
/// Manifest and the files it names.
struct MediumVerdict {
    int status = -1;      ///< its exit status: 0 good, 1 not; -1 when it did not end normally
    std::string reasons;  ///< its "installer-cli: error: ..." lines, else what it printed
};

/// Runs the back-end's --verify job on the tree's Manifest (it changes nothing).
MediumVerdict verify_medium();

/// The fatal message for a verdict other than 0: the back-end's reasons, at most the first 20.
std::string medium_refusal(const MediumVerdict& verdict);

/// Whether pm.sh's command lines (--check, --install with the log path) fit their buffers.
bool pm_lines_fit();

/// Whether the command line of each back-end run of `act` fits its buffer.
bool backend_lines_fit(installAction act);

/// The fatal message of the first command line of `act` that would not fit (pm.sh's for an
/// installation or upgrade, then each back-end run's), or empty when they all fit.
std::string command_lines_problem(installAction act);

/// Before anything changes in an installation or upgrade: every command line of the run is
/// built and must fit, then the tree must pass --verify; otherwise the run ends through Error,
/// before pm.sh and the back-end have run.
void guard_the_change();
