#pragma once

/// Starts following the terminal's size: from now on a SIGWINCH makes terminal_size_fd()
/// readable. newt's own handler is still called. Call once newt has started.
void watch_terminal_size();

/// A descriptor that becomes readable when the terminal's size has changed, for poll() and
/// newtFormWatchFd; -1 while the size is not followed.
int terminal_size_fd();

/// Whether the size changed since the last call; takes the notice, so the descriptor is no
/// longer readable.
bool take_terminal_size_change();

/// Whether a change waits to be taken; no system call, for places that ask very often.
bool terminal_size_change_pending();

/// Reads the terminal's size again and sizes the screen buffer to it (the screen then shows
/// nothing; everything must be drawn again).
void resize_screen_buffer();
