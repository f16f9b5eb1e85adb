#pragma once

#include <string>

#include "base/error.h"

// The command lines of the back-end and the package-manager script, each formatted into a
// buffer of 4096 bytes. The log path is quoted for the shell; a line that does not fit is
// never handed back cut: the builders then give an Error instead.

/// "./installer-cli --verbose --logfile=LOG --progress --define="kversion=$(uname -r)"
/// <empty> COMPONENTS <empty> [--force] OPTIONS MANIFEST 2>&1", the empty places keeping their
/// blanks.
base::Result<std::string> format_backend_command(const char* log_path, const char* components,
                                                 bool force, const char* options,
                                                 const char* manifest);

/// "./installer/pm.sh --check CODENAME".
base::Result<std::string> format_pm_check_command(const char* codename);

/// "./installer/pm.sh --install CODENAME --logfile LOG".
base::Result<std::string> format_pm_install_command(const char* codename, const char* log_path);
