#include "screens/dialogs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "screens/exit.h"
#include "screens/newt_guards.h"
#include "screens/text_box.h"

namespace {

constexpr int kReflowWidth = 60;
constexpr int kReflowFlex = 5;
constexpr int kMessageRows = 6;

newtComponent reflowed_textbox(const char* text) {
    return fitted_textbox(text, kReflowWidth, kReflowFlex, kReflowFlex, text_rows_on_screen());
}

}  // namespace

int baseDialog(const char* caption, const char* label, const char* label1, newtComponent co,
               const char* button0, const char* button1, int defbutton) {
    newtComponent text0 = label != nullptr ? reflowed_textbox(label) : nullptr;
    newtComponent text1 = label1 != nullptr ? reflowed_textbox(label1) : nullptr;
    newtComponent first = nullptr;
    newtComponent second = nullptr;
    newtGrid buttons = button1 != nullptr ? newtButtonBar(newt_text(button0), &first,
                                                          newt_text(button1), &second, nullptr)
                                          : newtButtonBar(newt_text(button0), &first, nullptr);

    newtGrid grid = newtCreateGrid(1, 4);
    if (text0 != nullptr) {
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text0, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    }
    if (co != nullptr) {
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, co, 0, 1, 0, 0, 0, 0);
    }
    if (text1 != nullptr) {
        newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, text1, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
    }
    newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);

    WindowedForm dialog(grid, caption);
    newtFormSetCurrent(dialog.form(), defbutton != 0 && second != nullptr ? second : first);
    newtComponent ended_on = dialog.run();
    return second != nullptr && ended_on == second ? 1 : 0;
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
    newtComponent box = fitted_textbox(mess, kReflowWidth, kReflowFlex, kReflowFlex,
                                       std::min(kMessageRows, text_rows_on_screen()));
    (void)baseDialog(title != nullptr ? title : _("Message"), nullptr, nullptr, box, button,
                     nullptr, 0);
}
