#pragma once

/// Remembers the terminal's settings as they are before the screen opens.
void save_terminal_state();

/// On SIGTERM, SIGHUP and SIGINT: gives the terminal back (when the screens are up), restores
/// the console level, logs the exit record and ends by the same signal with its default action,
/// so the parent sees the real cause. Children are left alone. Call once the screen mode is
/// settled (after the screen opened, or in an unattended run).
void install_fatal_signal_handlers();
