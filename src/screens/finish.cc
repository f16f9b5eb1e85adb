/*
 * Puts up the closing screen of an install, update or removal and reports which button ended it.
 * The action picks a pair of translated formats, which are filled with product names and passed on
 * as title and text. The text then goes either to standard output or into a window above a button
 * row. That window is built by a callback that can run again for a new layout, so the row and both
 * button handles are shared with it by reference.
 */
#include "screens/finish.h"

#include <cstdio>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/product.h"
#include "common/run_state.h"
#include "screens/button_window.h"
#include "screens/newt_guards.h"
#include "screens/scrolled_text.h"
#include "screens/window.h"
#include "screens/window_sizes.h"

namespace {

// The finish screen keeps its own layout width; it equals the common one.
constexpr int kFinishWidth = 60;
// These positions follow the order in which scrFinished registers the buttons, Exit before Reboot;
// change both together.
constexpr int kExit = 0;
constexpr int kReboot = 1;

}  // namespace

newtGrid finishButtons(int row_width, newtComponent* reboot, newtComponent* exit, int show_reboot) {
    *reboot = nullptr;
    *exit = nullptr;
    // Nothing is shown without the screen; buttons made now would only be leaked.
    if (!innewt) {
        return nullptr;
    }
    const char* exit_label = _(" Exit ");
    const char* reboot_label = _("Reboot");
    newtGrid row = newtCreateGrid(show_reboot ? 2 : 1, 1);
    *exit = newtButton(-1, -1, exit_label);
    // Only the first button carries the padding, which shifts the whole row, so the labels of all
    // buttons shown must be counted.
    int exit_pad = show_reboot ? button_row_padding(row_width, {exit_label, reboot_label})
                               : button_row_padding(row_width, {exit_label});
    if (show_reboot) {
        *reboot = newtButton(-1, -1, reboot_label);
    }
    newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, *exit, exit_pad, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                     0);
    if (show_reboot) {
        newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, *reboot, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    }
    return row;
}

int scrFinished(const char* title, const char* finaltext, int show_reboot, int reboot_is_default) {
    newtComponent reboot = nullptr;
    newtComponent exit = nullptr;
    newtGrid buttons = finishButtons(kFinishWidth, &reboot, &exit, show_reboot);
    const std::string text_buf = window_text(finaltext);
    if (!innewt) {
        (void)printf("%s\n", text_buf.c_str());
        return 0;
    }

    // The text wraps at 60 - 2 = 58 columns, and flexes of 0 allow no other width. If it has to
    // scroll, it is laid out again at 56, leaving two columns for the bar.
    ScrolledText body(text_buf.c_str(), kFinishWidth - 2, 0, 0);
    // The first build takes the row made above; a new layout makes its own.
    Window window(title, [&](Window& built) {
        if (buttons == nullptr) {
            buttons = finishButtons(kFinishWidth, &reboot, &exit, show_reboot);
        }
        newtGridElement type = NEWT_GRID_EMPTY;
        // The cell is a bare text box when the text fits and a sub-grid with a bar when it
        // scrolls, so `type` must travel with it.
        void* cell = body.build(text_rows_left(kChoiceRowsAroundText), &type);
        built.scrolled(&body);
        built.focusable(exit);
        if (reboot != nullptr) {
            built.focusable(reboot);
        }
        newtGrid grid = text_above_buttons(type, cell, buttons);
        // Marks the row as used up, so that a later build makes new buttons and refreshes both
        // handles.
        buttons = nullptr;
        return grid;
    });
    // A default of Reboot counts only when that button exists; otherwise the focus starts on Exit.
    const bool reboot_focused = show_reboot && reboot != nullptr && reboot_is_default;
    window.focus(reboot_focused ? kReboot : kExit);
    const int ended_on = window.run();
    return show_reboot && ended_on == kReboot ? 1 : 0;
}

int show_finish_screen(installAction act, int show_reboot, int reboot_is_default) {
    const char* title_format = _("%s Installation Completed");
    const char* text_format =
        _("Congratulations!\n\nYou have successfully completed installing %s.\n\n");
    if (act == ACTION_UPGRADE) {
        title_format = _("%s Updating Completed");
        text_format = _("Congratulations!\n\nYou have successfully completed updating %s.\n");
    } else if (act == ACTION_REMOVE) {
        text_format = _("Congratulations!\n\nYou have successfully removed %s.\n\n");
    }
    char title[4096];
    char text[4096];
    (void)format_bounded(title, sizeof title, title_format, kProductName);
    (void)format_bounded(text, sizeof text, text_format, kProductLinuxName);
    return scrFinished(title, text, show_reboot, reboot_is_default);
}
