#pragma once

#include <newt.h>

#include <initializer_list>
#include <string>

/// A window's title or text as the windows take it: at most 4095 bytes, the rest cut.
std::string window_text(const char* text);

/// The left padding that puts a row of buttons labelled `labels` against the right end of a
/// row `row_width` columns wide: `row_width` minus 12 minus the labels' lengths in bytes.
int button_row_padding(int row_width, std::initializer_list<const char*> labels);

/// The grid of every "text above a button row" window: the text (a component or a sub-grid,
/// `text_type`, anchored `text_anchor`), the sub-grid `between` when given, then `buttons`
/// one row lower, grown to the full width, its shadow on the window's bottom line.
newtGrid text_above_buttons(newtGridElement text_type, void* text, newtGrid buttons,
                            newtGrid between = nullptr, int text_anchor = NEWT_ANCHOR_LEFT);
