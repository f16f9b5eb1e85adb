#pragma once

#include <cstddef>

// The command lines of the back-end and the package-manager script, built into bounded
// buffers. The log path is quoted for the shell; a line that does not fit is never handed
// back cut: the builders then leave `buf` empty and return false.

/// "./installer-cli --verbose --logfile=LOG --progress --define="kversion=$(uname -r)"
/// <empty> COMPONENTS <empty> [--force] OPTIONS MANIFEST 2>&1", the empty places keeping their
/// blanks.
bool format_backend_command(char* buf, size_t size, const char* log_path, const char* components,
                            bool force, const char* options, const char* manifest);

/// "./installer/pm.sh --check CODENAME".
bool format_pm_check_command(char* buf, size_t size, const char* codename);

/// "./installer/pm.sh --install CODENAME --logfile LOG".
bool format_pm_install_command(char* buf, size_t size, const char* codename, const char* log_path);
