#pragma once

#include <newt.h>

/// Rows a window leaves for its text on this screen: the root screen's header and help lines,
/// the window's frame and shadow, and a button row take the rest. At least 1.
int text_rows_on_screen();

/// A wrapped text box for a window: `text` reflowed to `width` (newt may move that by the
/// flex), as tall as its lines while they fit in `max_rows`; a taller text scrolls in a box of
/// `max_rows` rows, so the window's title and buttons stay on the screen.
newtComponent fitted_textbox(const char* text, int width, int flex_down, int flex_up, int max_rows);
