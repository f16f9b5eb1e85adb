#include "screens/dialogs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "screens/exit.h"
#include "screens/newt_guards.h"
#include "screens/scrolled_text.h"
#include "screens/window.h"
#include "screens/window_sizes.h"

namespace {

constexpr int kReflowWidth = 60;
constexpr int kReflowFlex = 5;
constexpr int kMessageRows = 6;
constexpr int kSecondButton = 1;

// The dialog of baseDialog, with the message box's text as its middle row when `message` is
// given. A caller's component `co` cannot be made again: such a dialog is only centred again
// on a new layout.
int run_dialog(const char* caption, const char* label, const char* label1, newtComponent co,
               const char* message, const char* button0, const char* button1, int defbutton) {
    std::optional<ScrolledText> text0;
    std::optional<ScrolledText> middle;
    std::optional<ScrolledText> text1;
    if (label != nullptr) {
        text0.emplace(label, kReflowWidth, kReflowFlex, kReflowFlex);
    }
    if (message != nullptr) {
        middle.emplace(message, kReflowWidth, kReflowFlex, kReflowFlex);
        middle->set_tab_stop(ScrolledText::TabStop::when_scrolls);
        middle->set_bar_beside();
    }
    if (label1 != nullptr) {
        text1.emplace(label1, kReflowWidth, kReflowFlex, kReflowFlex);
    }
    const bool has_middle = co != nullptr || message != nullptr;

    Window dialog(
        caption,
        [&](Window& built) {
            // The rows the screen leaves the texts, less the padding above the middle row and
            // the second text; each text keeps a row for every text after it.
            int rows_left =
                text_rows_left(kDialogRowsAroundText + (has_middle ? 1 : 0) + (text1 ? 1 : 0));
            int texts_after = (middle ? 1 : 0) + (text1 ? 1 : 0);
            auto place = [&](ScrolledText& text, int row, int top_pad, int anchor, int own_rows,
                             newtGrid grid) {
                newtGridElement type = NEWT_GRID_EMPTY;
                void* cell = text.build(std::max(rows_left - texts_after, 1), &type, own_rows);
                built.scrolled(&text);
                newtGridSetField(grid, 0, row, type, cell, 0, top_pad, 0, 0, anchor, 0);
                return cell;
            };
            newtGrid grid = newtCreateGrid(1, 4);
            newtComponent first = nullptr;
            newtComponent second = nullptr;
            if (text0) {
                place(*text0, 0, 0, NEWT_ANCHOR_LEFT, 0, grid);
                rows_left -= text0->rows();
            }
            if (co != nullptr) {
                newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, co, 0, 1, 0, 0, 0, 0);
            } else if (middle) {
                --texts_after;
                place(*middle, 1, 1, 0, kMessageRows, grid);
                rows_left -= middle->rows();
            }
            if (text1) {
                --texts_after;
                place(*text1, 2, 1, NEWT_ANCHOR_LEFT, 0, grid);
            }
            newtGrid buttons = button1 != nullptr
                                   ? newtButtonBar(newt_text(button0), &first, newt_text(button1),
                                                   &second, nullptr)
                                   : newtButtonBar(newt_text(button0), &first, nullptr);
            built.focusable(first);
            if (second != nullptr) {
                built.focusable(second);
            }
            newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0,
                             NEWT_GRID_FLAG_GROWX);
            return grid;
        },
        co == nullptr);
    dialog.focus(defbutton != 0 && button1 != nullptr ? kSecondButton : 0);
    int ended_on = dialog.run();
    return button1 != nullptr && ended_on == kSecondButton ? 1 : 0;
}

}  // namespace

int baseDialog(const char* caption, const char* label, const char* label1, newtComponent co,
               const char* button0, const char* button1, int defbutton) {
    return run_dialog(caption, label, label1, co, nullptr, button0, button1, defbutton);
}

void Error(int errCode, const char* text, ...) {
    va_list args;
    va_start(args, text);
    std::string message = vformat_string(text, args);
    va_end(args);

    write_log("Error: %s\n", message.c_str());
    note_reason(message);
    if (innewt) {
        (void)baseDialog(_("Error"), message.c_str(), nullptr, nullptr, _(" Exit "), nullptr, 0);
    } else {
        // What went to standard output before comes first in a log of both streams.
        (void)fflush(stdout);
        (void)fprintf(stderr, "%s\n", message.c_str());
    }
    insExit(errCode);
}

int Cancel() {
    int ended_on_no = baseDialog(_("Warning"), _("      Are you sure you want to cancel?"), nullptr,
                                 nullptr, _(" Yes "), _(" No "), 1);
    return ended_on_no ? 0 : 1;
}

void show_message2(const char* mess, const char* button, const char* title) {
    if (!innewt) {
        (void)printf("%s\n", mess);
        return;
    }
    (void)run_dialog(title != nullptr ? title : _("Message"), nullptr, nullptr, nullptr, mess,
                     button, nullptr, 0);
}
