#include "screens/progress_windows.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/install_action.h"
#include "common/run_state.h"
#include "screens/dialogs.h"
#include "screens/terminal_size.h"
#include "screens/typed_keys.h"
#include "screens/window_stack.h"

newtComponent prepScale = nullptr;
newtComponent prepForm = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// A 48-cell scale shows no more than a few dozen changes a second, and on a slow serial line
// every redraw would queue behind the last.
constexpr auto kScaleFrame = std::chrono::milliseconds(40);

// The scale window, put up again on a new layout with the value it showed.
class ScaleWindow : public Layer {
  public:
    ScaleWindow(int64_t full_value, const char* title)
        : full_value_(full_value), titled_(title != nullptr), title_(titled_ ? title : "") {
        open_layer();
    }
    ~ScaleWindow() override { close_layer(); }

    void put_up() override {
        open_without_key_reads(
            [&] { newtCenteredWindow(50, 3, titled_ ? title_.c_str() : nullptr); });
        prepScale = newtScale(1, 1, 48, static_cast<long long>(full_value_));
        prepForm = newtForm(nullptr, nullptr, 0);
        newtFormAddComponent(prepForm, prepScale);
        if (drawn_) {
            newtScaleSet(prepScale, on_scale(drawn_value_));
        }
        newtDrawForm(prepForm);
        newtRefresh();
    }

    void take_down() override {
        newtFormDestroy(prepForm);
        newtPopWindowNoRefresh();
        prepForm = nullptr;
        prepScale = nullptr;
    }

    // Moves the scale at once.
    void set(int64_t amount) {
        pending_ = false;
        drawn_ = true;
        drawn_value_ = amount;
        last_draw_ = Clock::now();
        if (prepScale != nullptr) {
            newtScaleSet(prepScale, on_scale(amount));
            newtRefresh();
        }
    }

    // Moves the scale to `amount` when it does not show it already, at most once a frame;
    // a value held back is drawn by flush() or a later show().
    void show(int64_t amount) {
        if (drawn_ && drawn_value_ == amount) {
            pending_ = false;
            return;
        }
        pending_value_ = amount;
        pending_ = true;
        if (Clock::now() - last_draw_ >= kScaleFrame) {
            set(amount);
        }
    }

    void flush() {
        if (pending_) {
            set(pending_value_);
        }
    }

    int due_in_ms() const {
        if (!pending_) {
            return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_draw_ + kScaleFrame -
                                                                          Clock::now());
        return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, kScaleFrame.count()));
    }

  private:
    // newt's scale takes an unsigned value: a negative one would fill it.
    static unsigned long long on_scale(int64_t amount) {
        return static_cast<unsigned long long>(std::max<int64_t>(amount, 0));
    }

    int64_t full_value_;
    bool titled_;
    std::string title_;
    bool drawn_ = false;
    int64_t drawn_value_ = 0;
    bool pending_ = false;
    int64_t pending_value_ = 0;
    Clock::time_point last_draw_{};
};

// Never destroyed at the exit: a window left open under the error dialog goes with the screen.
ScaleWindow* scale_window = nullptr;

// Whether the status window of this frame is up (it is not while the notice of a too small
// terminal stands in for the windows).
bool status_up = false;

void follow_size_change() {
    if (terminal_size_change_pending()) {
        follow_terminal_size(false);
    }
}

}  // namespace

progWinData* winSimpleProgress(const char* title) {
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
    follow_size_change();
    delete scale_window;
    scale_window = new ScaleWindow(fullValue, title);
}

void prepShow(int64_t amount) {
    if (scale_window == nullptr) {
        return;
    }
    follow_size_change();
    scale_window->show(amount);
}

void prepFlush() {
    if (scale_window != nullptr) {
        scale_window->flush();
    }
}

int prepDueInMs() {
    return scale_window != nullptr ? scale_window->due_in_ms() : -1;
}

void prepStop() {
    delete scale_window;
    scale_window = nullptr;
}

void ScaleProgress::phase_started(installAction act) {
    prepStart(100, get_action_name(act));
}

void ScaleProgress::progress_moved(int percent) {
    prepShow(percent);
}

void ScaleProgress::output_ended() {
    prepFlush();
}

void ScaleProgress::phase_ended() {
    prepStop();
}

ProgressSink::Watch ScaleProgress::watch() const {
    return {{terminal_size_fd(), typed_keys_fd()}, prepDueInMs()};
}

bool ScaleProgress::heard(size_t which, short revents) {
    if (which == 0) {
        if ((revents & POLLIN) != 0) {
            follow_terminal_size(false);
        }
        return true;
    }
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return false;  // a terminal that is gone sends no more keys
    }
    if ((revents & POLLIN) != 0) {
        discard_typed_keys();
        newtRefresh();
    }
    return true;
}

void ScaleProgress::due() {
    prepFlush();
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
    follow_size_change();
    status_up = screen_shown();
    if (!status_up) {
        return;
    }
    open_without_key_reads([&] { newtCenteredWindow(width, height, title); });
    newtComponent box = newtTextbox(1, 1, width - 2, height - 2, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, message);
    newtComponent form = newtForm(nullptr, nullptr, 0);
    newtFormAddComponent(form, box);
    newtDrawForm(form);
    newtRefresh();
    newtFormDestroy(form);
}

void winStatusStop() {
    if (!status_up) {
        return;
    }
    status_up = false;
    // No refresh: the spinner draws the next frame at once, and its refresh then sends only
    // the cells that changed (the turning character) instead of the whole screen twice.
    newtPopWindowNoRefresh();
}
