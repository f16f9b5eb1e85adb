#pragma once

#include "common/progress_data.h"

/// Runs the back-end command `cmd` and drives the scale window from its progress lines
/// ('[' in column 1, the percentage in columns 2-4). Opens the scale for the first part and
/// closes it after the last. Returns the exit code 0-255, or -1.
int exec_with_progress(const char* cmd, progress_data* progr);

/// 1 opens the scale, 2 closes it, 3 moves it to progr->progress; nothing without a screen,
/// without a record or without the record's window handle.
void show_progress_data(int progress_type, progress_data* progr);

/// The last "installer-cli: error: ..." line of the latest back-end run (without its line
/// end), or empty.
const char* last_backend_error();
