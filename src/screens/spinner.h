#pragma once

#include "exec/command_runner.h"

/// The spinner thread of execCmd3: in screen mode redraws the status window with a turning
/// character every 200 ms while the progress_func_arg's `is_running` is set, at least once;
/// outside screen mode returns at once.
void* progress_func(void* arg);
