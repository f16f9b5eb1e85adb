#pragma once

#include <cstdint>
#include <span>

#include "common/install_action.h"

/// One run of the back-end within an action.
struct BackendRun {
    const char* options;
    const char* manifest;
    int8_t num_parts;
    int8_t part;
};

/// The back-end runs of `act`, in order: an installation's "-i Manifest"; an upgrade's
/// "-e --skip-sections config" of the installed manifest, then "-i Manifest"; a removal's
/// "-e" of the installed manifest.
std::span<const BackendRun> backend_runs_of(installAction act);

/// The fatal message when a back-end command line would not fit.
const char* backend_command_too_long_message();

/// The back-end phase: wait notice, the action's runs, the optional-packages notice.
void install_full();

/// The runs of the back-end for `action`, then the optional-packages notice.
void run_installation();

/// One back-end run, part `part` of `num_parts` sharing one scale; returns only on success.
void run_cli_installer_parted(const char* options, const char* manifest, int8_t num_parts,
                              int8_t part);
