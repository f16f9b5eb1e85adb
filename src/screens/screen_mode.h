#pragma once

/// Columns on which every screen is laid out.
inline constexpr int width = 60;

/// Enters screen mode, or ends the run with 1 and a message on standard error when no terminal
/// can hold the screens (there is none at all, it is unknown or without cursor addressing, or
/// newt does not start). Standard input and output need not be the terminal, and any size will
/// do. In this order: the fatal signals
/// blocked, the terminal's settings saved, the console level lowered, the terminal checked,
/// newt started and the screen cleared, `innewt` set, the header drawn, the fatal-signal
/// handlers installed and the signals let through again.
void enter_screen_mode();

/// Leaves screen mode when it is on: newt finished, then the console level restored.
void leave_screen_mode();

/// Draws the header line (product, version, maker) and pushes the help line.
void show_header();

/// Pushes the help line and draws `title` as root text at the top left.
void addNewtHeader(const char* title);
