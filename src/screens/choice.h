#pragma once

#include <newt.h>

#include "screens/scrolled_text.h"
#include "screens/window.h"

/// "Next >" / "Cancel". With `def_btn` 1 "Next >" has the focus and a cancel must be
/// confirmed; otherwise "Cancel" has it and ends at once. Unattended: prints `text` when
/// `print_in_newt` is set and answers 1. Returns 1 to go on, 0 when cancelled.
int scrChoise(const char* title, const char* text, int def_btn, int print_in_newt);

/// "Retry" (always focused) / "Cancel"; `def_btn` 1 makes a cancel need confirming.
/// Unattended: 1. Returns 1 to retry, 0 when cancelled.
int scrChoiseRetry(const char* title, const char* text, int def_btn);

/// Lays out a choice window for `window`'s builder: `text` (reflowed to width - 2, scrolling
/// when the screen leaves it too few rows) above the button row `btns`.
newtGrid scrChoiseForm(Window& window, ScrolledText& text, newtGrid btns);

/// The button row "Next >", "Cancel", right-aligned against `row_width`.
newtGrid installButtons(int row_width, newtComponent* next, newtComponent* cancel);

/// A two-button row with the given labels, right-aligned against `row_width`.
newtGrid installButtonsWithTxt(int row_width, newtComponent* left_btn, newtComponent* right_btn,
                               const char* left_btn_label, const char* right_btn_label);
