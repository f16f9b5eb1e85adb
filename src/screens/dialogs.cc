/*
 * Shows the modal dialogs and carries out the fatal error path. baseDialog and show_message2 both
 * go through run_dialog, where a Window calls back into a DialogLayout to build its grid, and the
 * button that ended the run becomes 0 or 1. The layout hands out the free rows from top to bottom,
 * so the texts must be placed in that order. Cancel and Error are built on baseDialog; Error then
 * leaves through insExit and does not return. Outside screen mode Error and show_message2 print
 * instead.
 */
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

// The rows of baseDialog's grid: the first text, the caller's component or the message box,
// the second text and the buttons.
class DialogLayout {
  public:
    DialogLayout(const char* label, const char* label1, newtComponent co, const char* message,
                 const char* button0, const char* button1)
        : co_(co), button0_(button0), button1_(button1) {
        if (label != nullptr) {
            text0_.emplace(label, kReflowWidth, kReflowFlex, kReflowFlex);
        }
        if (message != nullptr) {
            middle_.emplace(message, kReflowWidth, kReflowFlex, kReflowFlex);
            middle_->set_tab_stop(ScrolledText::TabStop::when_scrolls);
            middle_->set_bar_beside();
        }
        if (label1 != nullptr) {
            text1_.emplace(label1, kReflowWidth, kReflowFlex, kReflowFlex);
        }
    }

    newtGrid build(Window& built) {
        // The rows the screen leaves the texts, less the padding above the middle row and the
        // second text; each text keeps a row for every text after it.
        const bool has_middle = co_ != nullptr || middle_;
        // Both counters are set afresh here, since the window may build the layout again and
        // placing the texts uses them up.
        rows_left_ =
            text_rows_left(kDialogRowsAroundText + (has_middle ? 1 : 0) + (text1_ ? 1 : 0));
        texts_after_ = (middle_ ? 1 : 0) + (text1_ ? 1 : 0);
        newtGrid grid = newtCreateGrid(1, 4);
        if (text0_) {
            // With two labels, no middle row and 10 rows left, the first text may take 9. If it
            // then reports 4 rows, 6 remain for the second.
            place(built, *text0_, grid, {0, 0, NEWT_ANCHOR_LEFT, 0});
            rows_left_ -= text0_->rows();
        }
        // The component and the message box share row 1. The callers give at most one of them:
        // baseDialog passes no message and show_message2 no component.
        if (co_ != nullptr) {
            newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, co_, 0, 1, 0, 0, 0, 0);
        } else if (middle_) {
            // Taken off before placing, so that a text does not reserve a row for itself.
            --texts_after_;
            place(built, *middle_, grid, {1, 1, 0, kMessageRows});
            rows_left_ -= middle_->rows();
        }
        if (text1_) {
            --texts_after_;
            place(built, *text1_, grid, {2, 1, NEWT_ANCHOR_LEFT, 0});
        }
        newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons(built), 0, 1, 0, 0, 0,
                         NEWT_GRID_FLAG_GROWX);
        return grid;
    }

  private:
    struct Cell {
        int row;
        int top_pad;
        int anchor;
        int own_rows;
    };

    void place(Window& built, ScrolledText& text, newtGrid grid, Cell at) {
        newtGridElement type = NEWT_GRID_EMPTY;
        // On a very small screen the subtraction can reach zero or less; each text still asks for
        // one row.
        void* cell = text.build(std::max(rows_left_ - texts_after_, 1), &type, at.own_rows);
        built.scrolled(&text);
        newtGridSetField(grid, 0, at.row, type, cell, 0, at.top_pad, 0, 0, at.anchor, 0);
    }

    newtGrid buttons(Window& built) const {
        newtComponent first = nullptr;
        newtComponent second = nullptr;
        // newtButtonBar takes label and component pairs up to a null, hence a separate call for a
        // single button.
        newtGrid bar = button1_ != nullptr ? newtButtonBar(newt_text(button0_), &first,
                                                           newt_text(button1_), &second, nullptr)
                                           : newtButtonBar(newt_text(button0_), &first, nullptr);
        // The first button becomes index 0 and the second kSecondButton, as run_dialog expects.
        built.focusable(first);
        if (second != nullptr) {
            built.focusable(second);
        }
        return bar;
    }

    std::optional<ScrolledText> text0_;
    std::optional<ScrolledText> middle_;
    std::optional<ScrolledText> text1_;
    newtComponent co_;
    const char* button0_;
    const char* button1_;
    int rows_left_ = 0;
    int texts_after_ = 0;
};

// The dialog of baseDialog, with the message box's text as its middle row when `message` is
// given. A caller's component `co` cannot be made again: such a dialog is only centred again
// on a new layout.
int run_dialog(const char* caption, const char* label, const char* label1, newtComponent co,
               const char* message, const char* button0, const char* button1, int defbutton) {
    // Must outlive the dialog: the builder refers to it, and it owns the texts that the window
    // scrolls.
    DialogLayout layout(label, label1, co, message, button0, button1);
    Window dialog(
        caption, [&](Window& built) { return layout.build(built); }, co == nullptr);
    // Without a second button `defbutton` is ignored, as there is no index 1 to focus.
    dialog.focus(defbutton != 0 && button1 != nullptr ? kSecondButton : 0);
    const int ended_on = dialog.run();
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

    // The log record and the reason come before the dialog, so both are in place while it waits
    // for the user, and before insExit ends the run's record.
    write_log("Error: %s\n", message.c_str());
    note_reason(message);
    if (innewt) {
        (void)baseDialog(_("Error"), message.c_str(), nullptr, nullptr, _(" Exit "), nullptr, 0);
    } else {
        // What went to standard output before comes first in a log of both streams.
        (void)fflush(stdout);
        (void)fprintf(stderr, "%s\n", message.c_str());
    }
    // Comes last because it closes the screens that the dialog needs, then throws.
    insExit(errCode);
}

int Cancel() {
    // The final 1 starts the focus on " No ", so confirming takes a deliberate move. baseDialog
    // answers 1 only for " No ", so the result is inverted below.
    int ended_on_no = baseDialog(_("Warning"), _("      Are you sure you want to cancel?"), nullptr,
                                 nullptr, _(" Yes "), _(" No "), 1);
    return ended_on_no ? 0 : 1;
}

void show_message2(const char* mess, const char* button, const char* title) {
    if (!innewt) {
        (void)printf("%s\n", mess);
        // Nothing waits for an answer here; `button` and `title` go unused.
        return;
    }
    (void)run_dialog(title != nullptr ? title : _("Message"), nullptr, nullptr, nullptr, mess,
                     button, nullptr, 0);
}
