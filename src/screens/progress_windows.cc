#include "screens/progress_windows.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/run_state.h"
#include "screens/dialogs.h"

newtComponent prepScale = nullptr;
newtComponent prepForm = nullptr;

namespace {

// The value the open scale shows. Handing the same value again changes nothing on the screen
// but costs a refresh, which at one per progress line would bound the reader by the screen.
bool scale_shown = false;
int64_t scale_value = 0;

}  // namespace

void* winSimpleProgress(const char* title) {
    if (!innewt) {
        if (title != nullptr) {
            (void)printf("%s\n", title);
        }
        return nullptr;
    }
    auto* record = static_cast<progWinData*>(calloc(1, sizeof(progWinData)));
    if (record == nullptr) {
        Error(1, "%s", _("Memory allocation failed"));
    }
    // The caller releases the record with free() alone, so the empty form must not outlive
    // its drawing: it holds nothing and nothing reads it later.
    newtComponent form = newtForm(nullptr, nullptr, 0);
    newtDrawForm(form);
    newtRefresh();
    newtFormDestroy(form);
    return record;
}

void prepStart(int64_t fullValue, const char* title) {
    newtCenteredWindow(50, 3, title);
    prepScale = newtScale(1, 1, 48, fullValue);
    prepForm = newtForm(nullptr, nullptr, 0);
    newtFormAddComponent(prepForm, prepScale);
    newtDrawForm(prepForm);
    newtRefresh();
    scale_shown = false;
}

void prepUpdate(int64_t amount) {
    if (prepScale == nullptr) {
        return;
    }
    newtScaleSet(prepScale, static_cast<unsigned long long>(amount));
    newtRefresh();
}

void prepShow(int64_t amount) {
    if (prepScale == nullptr || (scale_shown && scale_value == amount)) {
        return;
    }
    prepUpdate(amount);
    scale_shown = true;
    scale_value = amount;
}

void prepStop() {
    if (prepScale == nullptr) {
        return;
    }
    newtFormDestroy(prepForm);
    newtPopWindow();
    prepForm = nullptr;
    prepScale = nullptr;
}

void winStatus(int width, int height, const char* title, const char* text, ...) {
    std::string message;
    bool formatted = true;
    va_list args;
    va_start(args, text);
    try {
        message = vformat_string(text, args);
    } catch (const std::bad_alloc&) {
        formatted = false;
    }
    va_end(args);
    if (!formatted) {
        // Never draw a missing text.
        Error(1, "%s", _("Memory allocation failed"));
    }
    winStatusText(width, height, title, message.c_str());
}

void winStatusText(int width, int height, const char* title, const char* message) {
    newtCenteredWindow(width, height, title);
    newtComponent box = newtTextbox(1, 1, width - 2, height - 2, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, message);
    newtComponent form = newtForm(nullptr, nullptr, 0);
    newtFormAddComponent(form, box);
    newtDrawForm(form);
    newtRefresh();
    newtFormDestroy(form);
}

void winStatusStop() {
    // No refresh: the spinner draws the next frame at once, and its refresh then sends only
    // the cells that changed (the turning character) instead of the whole screen twice.
    newtPopWindowNoRefresh();
}
