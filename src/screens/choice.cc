/*
 * Asks two-button questions above a text and turns the answer into 1 (go on) or 0 (cancelled).
 * Outside screen mode scrChoise and scrChoiseRetry answer 1 without a window; otherwise both pass
 * their labels and starting focus to run_choice, whose Window gets its grid from
 * installButtonsWithTxt and scrChoiseForm.
 */
#include "screens/choice.h"

#include <cstdio>
#include <cstring>

#include "common/i18n.h"
#include "common/run_state.h"
#include "screens/button_window.h"
#include "screens/dialogs.h"
#include "screens/screen_mode.h"
#include "screens/window_sizes.h"

namespace {

constexpr int kLeftButton = 0;
constexpr int kRightButton = 1;

// A choice window with the two labels; the focus on `focus`. Runs until it ends other than on
// the right button ("Cancel"), or a cancel counts: with `def_btn` 1 only once confirmed.
int run_choice(const char* title, const char* text, const char* left_label, const char* right_label,
               int focus, int def_btn) {
    // Declared before the window, whose builder holds it by reference, so that it is destroyed
    // after it.
    ScrolledText body(window_text(text).c_str(), width - 2, 0, 0);
    Window window(title, [&](Window& built) {
        newtComponent left = nullptr;
        newtComponent right = nullptr;
        newtGrid row = installButtonsWithTxt(width, &left, &right, left_label, right_label);
        newtGrid grid = scrChoiseForm(built, body, row);
        // Registered left first: the order must match kLeftButton and kRightButton, which focus()
        // and run() use as indexes.
        built.focusable(left);
        built.focusable(right);
        return grid;
    });
    window.focus(focus);
    for (;;) {
        if (window.run() != kRightButton) {
            return 1;
        }
        // Answering " No " in Cancel() makes this condition false, and the loop runs the same
        // window again.
        if (def_btn != 1 || Cancel()) {
            return 0;
        }
    }
}

}  // namespace

newtGrid installButtonsWithTxt(int row_width, newtComponent* left_btn, newtComponent* right_btn,
                               const char* left_btn_label, const char* right_btn_label) {
    newtGrid row = newtCreateGrid(2, 1);
    *left_btn = newtButton(-1, -1, left_btn_label);
    *right_btn = newtButton(-1, -1, right_btn_label);
    // The left button carries the padding for the whole row, so both labels count; the right one
    // needs only its one-column gap.
    int left_pad = button_row_padding(row_width, {left_btn_label, right_btn_label});
    newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, *left_btn, left_pad, 0, 0, 0,
                     NEWT_ANCHOR_RIGHT, 0);
    newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, *right_btn, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    return row;
}

newtGrid installButtons(int row_width, newtComponent* next, newtComponent* cancel) {
    return installButtonsWithTxt(row_width, next, cancel, _("Next >"), _("Cancel"));
}

newtGrid scrChoiseForm(Window& window, ScrolledText& text, newtGrid btns) {
    newtGridElement type = NEWT_GRID_EMPTY;
    // The build also sets `type`, which tells the grid what kind of cell it was given.
    void* cell = text.build(text_rows_left(kChoiceRowsAroundText), &type);
    window.scrolled(&text);
    return text_above_buttons(type, cell, btns);
}

int scrChoise(const char* title, const char* text, int def_btn, int print_in_newt) {
    if (!innewt) {
        if (print_in_newt) {
            (void)printf("%s\n", text);
        }
        return 1;
    }
    return run_choice(title, text, _("Next >"), _("Cancel"),
                      def_btn == 1 ? kLeftButton : kRightButton, def_btn);
}

int scrChoiseRetry(const char* title, const char* text, int def_btn) {
    if (!innewt) {
        return 1;
    }
    return run_choice(title, text, _("Retry"), _("Cancel"), kLeftButton, def_btn);
}
