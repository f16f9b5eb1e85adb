#pragma once

/// The kernel's four printk settings as they were before the screens opened; all zero until
/// saved. A non-zero first value marks them as saved.
extern int console_levels[4];

/// Where the settings are read and written (the kernel's printk setting).
extern const char* console_levels_path;

/// Saves the printk settings and lowers the console log level to max(minimum, 3), so kernel
/// messages do not scribble over the screens.
void setup_console_level();

/// Writes the saved settings back, when some were saved. Async-signal-safe.
void restore_console_level();
