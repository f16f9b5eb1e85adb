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

/// On SIGTERM, SIGHUP and SIGINT: gives the terminal back at once (when the screens are up; the
/// screen's drawing goes to /dev/null from then on), restores the console level and records the
/// signal (common/pending_signal.h), where the program's next wait ends the run by it. Call once
/// the screen mode is settled (after the screen opened, or in an unattended run).
void install_fatal_signal_handlers();

/// Looks up again what the handler sends to leave the screen (it names the bottom row), after
/// the terminal's size changed.
void update_terminal_reset();
