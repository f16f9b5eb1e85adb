#pragma once

#include "common/progress_data.h"

/// Runs the back-end command `cmd` and reports its progress lines ('[' in column 1, the
/// percentage in columns 2-4) to progr->sink: the phase's start before the first part, its
/// end after the last (not when the part's end could not be told). Returns the exit code
/// 0-255, or -1.
int exec_with_progress(const char* cmd, progress_data* progr);

/// Reports to progr->sink: 1 the phase's start, 2 its end, 3 progr->progress; nothing without
/// a record or without a sink.
void show_progress_data(int progress_type, progress_data* progr);

/// The last "installer-cli: error: ..." line of the latest back-end run (without its line
/// end), or empty.
const char* last_backend_error();
