#pragma once

#include <cstdint>

/// The back-end phase: wait notice, the action's runs, the optional-packages notice.
void install_full();

/// The runs of the back-end for `action`, then the optional-packages notice.
void run_installation();

/// One back-end run, part `part` of `num_parts` sharing one scale; returns only on success.
void run_cli_installer_parted(const char* options, const char* manifest, int8_t num_parts,
                              int8_t part);

/// A back-end run that is the only one of its phase.
void run_cli_installer(const char* options, const char* manifest);
