#include "screens/window_stack.h"

#include <newt.h>
#include <poll.h>
#include <slang.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/pending_signal.h"
#include "screens/fatal_signals.h"
#include "screens/newt_guards.h"
#include "screens/terminal_size.h"
#include "screens/typed_keys.h"

namespace {

std::vector<Layer*> layers;  // bottom first
bool shown = true;           // false while the notice stands in for the windows
bool notice_up = false;
std::string header;

void draw_notice(int needed_cols, int needed_rows) {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    newtCls();
    const std::string text =
        format_string(_("The terminal is too small: %d columns and %d rows. Enlarge it to at "
                        "least %d columns and %d rows to go on."),
                      cols, rows, std::max(cols, needed_cols), std::max(rows, needed_rows));
    ReflowedText reflowed(text.c_str(), std::max(cols - 2, 10), 0, 0);
    const std::string all = reflowed.text();
    int row = std::max((rows - reflowed.height()) / 2, 0);
    for (size_t start = 0; start < all.size() && row < rows; ++row) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        newtDrawRootText(1, row, all.substr(start, end - start).c_str());
        start = end + 1;
    }
    newtRefresh();
    notice_up = true;
}

// Waits until the terminal's size changes again; a key pressed meanwhile answers nothing.
// False when the terminal is gone, so that no size will ever come.
bool wait_for_resize() {
    for (;;) {
        struct pollfd fds[3] = {{typed_keys_fd(), POLLIN, 0},
                                {terminal_size_fd(), POLLIN, 0},
                                {fatal_signal_fd(), POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        end_if_fatal_signal();
        if (ready < 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0 && take_terminal_size_change()) {
            return true;
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return false;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            discard_typed_keys();
            newtRefresh();  // the whole notice again after a Ctrl-L
        }
    }
}

void take_all_down() {
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        (*layer)->take_down();
    }
    shown = false;
}

void put_all_up() {
    newtCls();
    newtDrawRootText(0, 0, header.c_str());
    newtRedrawHelpLine();
    shown = true;
    for (Layer* layer : layers) {
        layer->put_up();
    }
}

}  // namespace

void Layer::open_layer() {
    follow_terminal_size(false);
    layers.push_back(this);
    if (shown) {
        put_up();
    } else {
        relayout_screen(false);  // the new window may have room where the last had none
    }
}

void Layer::close_layer() {
    if (shown) {
        take_down();
        newtRefresh();
    }
    layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
    if (!shown) {
        relayout_screen(false);
    }
}

void remember_root_screen(const char* header_text) {
    header = header_text;
}

bool screen_shown() {
    return shown;
}

void follow_terminal_size(bool wait) {
    if (take_terminal_size_change() || (!shown && wait)) {
        relayout_screen(wait);
    }
}

void relayout_screen(bool wait) {
    if (shown) {
        take_all_down();
    }
    for (;;) {
        resize_screen_buffer();
        update_terminal_reset();
        put_all_up();
        int needed_cols = 0;
        int needed_rows = 0;
        if (layers.empty() || layers.back()->has_room(&needed_cols, &needed_rows)) {
            break;
        }
        take_all_down();
        draw_notice(needed_cols, needed_rows);
        if (!wait) {
            return;
        }
        if (!wait_for_resize()) {
            // The windows go back up; their forms then end as on a lost terminal.
            put_all_up();
            break;
        }
    }
    if (notice_up) {
        // Keys typed while the notice stood, read or not, answer nothing.
        SLang_flush_input();
        notice_up = false;
    }
    newtRefresh();
}
