#include "screens/choice.h"

#include <cstdio>
#include <cstring>

#include "common/i18n.h"
#include "common/run_state.h"
#include "screens/button_window.h"
#include "screens/dialogs.h"
#include "screens/screen_mode.h"
#include "screens/text_box.h"

namespace {

// Runs a choice window until it ends other than on `cancel`, or a cancel counts.
int run_choice(const WindowedForm& window, newtComponent cancel, int def_btn) {
    for (;;) {
        if (window.run() != cancel) {
            return 1;
        }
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
    int left_pad = button_row_padding(row_width, {left_btn_label, right_btn_label});
    newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, *left_btn, left_pad, 0, 0, 0,
                     NEWT_ANCHOR_RIGHT, 0);
    newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, *right_btn, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    return row;
}

newtGrid installButtons(int row_width, newtComponent* next, newtComponent* cancel) {
    return installButtonsWithTxt(row_width, next, cancel, _("Next >"), _("Cancel"));
}

WindowedForm scrChoiseForm(const char* title, const char* text, newtGrid btns) {
    const std::string text_buf = window_text(text);
    newtComponent box = fitted_textbox(text_buf.c_str(), width - 2, 0, 0, text_rows_on_screen());
    return text_above_buttons(title, box, btns);
}

int scrChoise(const char* title, const char* text, int def_btn, int print_in_newt) {
    if (!innewt) {
        if (print_in_newt) {
            (void)printf("%s\n", text);
        }
        return 1;
    }
    newtComponent next = nullptr;
    newtComponent cancel = nullptr;
    newtGrid row = installButtons(width, &next, &cancel);
    WindowedForm window = scrChoiseForm(title, text, row);
    newtFormSetCurrent(window.form(), def_btn == 1 ? next : cancel);
    return run_choice(window, cancel, def_btn);
}

int scrChoiseRetry(const char* title, const char* text, int def_btn) {
    if (!innewt) {
        return 1;
    }
    newtComponent retry = nullptr;
    newtComponent cancel = nullptr;
    newtGrid row = installButtonsWithTxt(width, &retry, &cancel, _("Retry"), _("Cancel"));
    WindowedForm window = scrChoiseForm(title, text, row);
    newtFormSetCurrent(window.form(), retry);
    return run_choice(window, cancel, def_btn);
}
