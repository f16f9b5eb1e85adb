#pragma once

#include <string>

/// The kernel's four printk settings as they were before the screens opened; all zero until
/// saved. A non-zero first value marks them as saved.
extern int console_levels[4];

/// Where the settings are read and written (the kernel's printk setting).
extern const char* console_levels_path;

/// Where the saved settings are kept while the level is lowered, so that the next run can put
/// them back when this one is killed before it restores them.
extern const char* kept_console_levels_path;

/// Saves the printk settings (in console_levels and, before anything is lowered, in the kept
/// file) and lowers the console log level to max(minimum, 3), so kernel messages do not
/// scribble over the screens.
void setup_console_level();

/// Writes the saved settings back, when some were saved, and removes the kept file.
/// Async-signal-safe.
void restore_console_level();

/// Puts back the settings that a killed run kept and removes the kept file; nothing when
/// there is none. Only the holder of the run lock may call it, before it lowers the level.
/// Returns the log record that says what it did (empty when nothing), for the caller to write
/// once the run's mode is logged.
std::string restore_kept_console_level();
