#pragma once

#include <signal.h>

/// The signals that end the run through the handler that gives the terminal back.
inline constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT};

/// Blocks the fatal signals (`block`) or unblocks them, for the whole process.
void block_fatal_signals(bool block);

/// Remembers the settings of the terminal that the screen takes its keys from as they are
/// before the screen opens: the one S-Lang takes, whatever standard input and output are.
/// False when there is no terminal at all.
bool save_terminal_state();

/// On SIGTERM, SIGHUP and SIGINT: gives the terminal back (when the screens are up), restores
/// the console level, calls the hook (set_fatal_signal_hook), ends the run's record
/// (end_run_on_signal), logs the exit record and ends by the same signal with its default
/// action, so the parent sees the real cause. Call once the screen mode is settled (after the
/// screen opened, or in an unattended run).
void install_fatal_signal_handlers();

/// What the handler does for the children before the run's record is ended (async-signal-safe
/// calls only), given the signal; null for nothing.
void set_fatal_signal_hook(void (*hook)(int signo));

/// Looks up again what the handler sends to leave the screen (it names the bottom row), after
/// the terminal's size changed.
void update_terminal_reset();
