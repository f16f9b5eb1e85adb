#pragma once

#include <newt.h>

#include "common/install_action.h"

/// The completion screen for `act`; returns scrFinished's result.
int show_finish_screen(installAction act, int show_reboot, int reboot_is_default);

/// Shows `finaltext` under `title` with " Exit " (and "Reboot" when `show_reboot`). Returns 1
/// when it ended on "Reboot", else 0. Unattended: prints the text and a newline, returns 0.
int scrFinished(const char* title, const char* finaltext, int show_reboot, int reboot_is_default);

/// The button row " Exit " [+ "Reboot"] right-aligned against `row_width`; null when
/// unattended.
newtGrid finishButtons(int row_width, newtComponent* reboot, newtComponent* exit, int show_reboot);
