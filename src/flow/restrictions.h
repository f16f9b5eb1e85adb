#pragma once

#include "common/install_action.h"

/// The gate before the back-end: settles the action, checks the back-end program, the licence,
/// SELinux, disk space, the platform versions and the conflicting library. Returns only when
/// the run may go on.
void check_restrictions();

/// 1 to go on, 0 when the user cancelled at the warning; ends the run when every listed file
/// is missing.
int check_archive_packages(const char* const* files);

/// 1 when the installed product's manifest can be opened for reading.
int get_installed();

/// Upgrade or removal, from the unattended flags or the action list; ends the run on a
/// confirmed cancel.
installAction ask_action(int install_flag, int remove_flag);

/// Empties the component list; always succeeds.
int selectComponents();
