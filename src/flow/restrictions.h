#pragma once

#include <string>

#include "common/install_action.h"

/// The gate before the back-end: settles the action, checks the back-end program, the licence,
/// SELinux, disk space, the platform versions and the conflicting library. Returns only when
/// the run may go on.
void check_restrictions();

/// 1 to go on, 0 when the user cancelled at the warning; ends the run when every listed file
/// is missing.
int check_archive_packages(const char* const* files);

/// What check_archive_packages finds missing (each piece begins with a line feed), empty when
/// nothing is; *found says whether any of the files is there.
std::string archive_problems(const char* const* files, bool* found);

/// The fatal message for archive_problems' text when none of the files is there.
std::string archive_refusal(const std::string& problems);

/// The text of the SELinux warning.
const char* selinux_warning_text();

/// The fatal message for the conflicting library.
const char* conflicting_library_message();

/// The fatal message of a removal when the product is not installed.
std::string not_installed_message();

/// The platform check's fatal message for a code of check_tkc_version other than 0.
const char* platform_version_message(int code);

/// 1 when the installed product's manifest can be opened for reading.
int get_installed();

/// Upgrade or removal, from the unattended flags or the action list; ends the run on a
/// confirmed cancel.
installAction ask_action(int install_flag, int remove_flag);

/// Empties the component list; always succeeds.
int selectComponents();
