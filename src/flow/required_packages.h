#pragma once

/// Has pm.sh find and install the system packages the product needs, asking first; keeps the
/// optional ones it could not install in opt_packages_not_installed. Returns when the run may go
/// on; otherwise ends it.
void download_required_packages();

/// The fatal message's format ("%s": the rewritten list) when no package manager was found and
/// a mandatory package is missing.
const char* no_package_manager_format();

/// The fatal message when the query of the missing packages failed.
const char* unidentified_packages_message();

/// The fatal message when the package-manager script's command line would not fit.
const char* pm_command_too_long_message();
