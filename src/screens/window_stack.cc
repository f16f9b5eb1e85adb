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
#include "screens/fatal_signals.h"
#include "screens/newt_guards.h"
#include "screens/terminal_size.h"
#include "screens/typed_keys.h"
#include "screens/window_sizes.h"

namespace {

std::vector<Layer*> layers;  // bottom first
bool shown = true;           // false while the notice stands in for the windows
bool notice_up = false;
std::string header;

bool terminal_fits() {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    return cols >= kMinColumns && rows >= kMinRows;
}

void draw_notice() {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    newtCls();
    const std::string text =
        format_string(_("The terminal is too small: %d columns and %d rows. Enlarge it to at "
                        "least %d columns and %d rows to go on."),
                      cols, rows, kMinColumns, kMinRows);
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
        struct pollfd fds[2] = {{typed_keys_fd(), POLLIN, 0}, {terminal_size_fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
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

}  // namespace

void Layer::open_layer() {
    follow_terminal_size(false);
    layers.push_back(this);
    if (shown) {
        put_up();
    }
}

void Layer::close_layer() {
    if (shown) {
        take_down();
        newtRefresh();
    }
    layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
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
        for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
            (*layer)->take_down();
        }
        shown = false;
    }
    resize_screen_buffer();
    update_terminal_reset();
    while (!terminal_fits()) {
        draw_notice();
        if (!wait) {
            return;
        }
        if (!wait_for_resize()) {
            break;  // the windows go back up; their forms then end as on a lost terminal
        }
        resize_screen_buffer();
        update_terminal_reset();
    }
    if (notice_up) {
        // Keys typed while the notice stood, read or not, answer nothing.
        SLang_flush_input();
        notice_up = false;
    }
    newtCls();
    newtDrawRootText(0, 0, header.c_str());
    newtRedrawHelpLine();
    shown = true;
    for (Layer* layer : layers) {
        layer->put_up();
    }
    newtRefresh();
}
