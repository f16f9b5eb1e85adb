/*
 * Keeps a newt form usable while the screen is laid out anew around it. Opening the layer leads to
 * put_up(), which has the builder make a grid, opens the window and draws the form; take_down()
 * notes the focus and the list entry for the next build. run() turns scroll keys, focus keys and
 * resizes into another round of the form, and other endings into an index or an ending code.
 * Component pointers last only as long as one build of a rebuilt window, so the focus is carried
 * over as an index.
 */
#include "screens/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/pending_signal.h"
#include "screens/button_window.h"
#include "screens/newt_guards.h"
#include "screens/terminal_size.h"
#include "screens/typed_keys.h"
#include "screens/window_sizes.h"

namespace {

// The columns a title takes on the screen.
int title_columns(const char* title) {
    // With a null target mbstowcs only counts; it gives -1 for bytes that are invalid in the
    // locale, and the title's byte length then stands in for its width.
    size_t count = mbstowcs(nullptr, title, 0);
    if (count == static_cast<size_t>(-1)) {
        return static_cast<int>(strlen(title));
    }
    std::vector<wchar_t> wide(count + 1);
    (void)mbstowcs(wide.data(), title, count + 1);
    int columns = wcswidth(wide.data(), count);
    // wcswidth gives -1 when a character is not printable; one column per character is assumed
    // then.
    return columns < 0 ? static_cast<int>(count) : columns;
}

// The size inside the frame of the window newtGridWrappedWindow opens around `grid`.
void window_size(newtGrid grid, const char* title, int* width, int* height) {
    newtGridGetSize(grid, width, height);
    if (title != nullptr) {
        *width = std::max(*width, title_columns(title) + 2);
    }
    *width += 2;
    *height += 2;
}

// Destroys a grid's components with it.
void discard(newtGrid grid) {
    // Freeing a grid does not free the components in it, so a scratch form adopts them and
    // destroys them with itself.
    newtComponent scratch = newtForm(nullptr, nullptr, 0);
    newtGridAddComponentsToForm(grid, scratch, 1);
    newtFormDestroy(scratch);
    newtGridFree(grid, 1);
}

}  // namespace

Window::Window(const char* title, Builder build, bool rebuild)
    : titled_(title != nullptr),
      title_(titled_ ? window_text(title) : ""),
      build_(std::move(build)),
      rebuild_(rebuild) {
    // Must come last: it can call put_up(), and so the builder, before the constructor returns,
    // and both use the members set above.
    open_layer();
}

// The layer closes first because take_down() still reads the form and its components; the grid
// kept by a window that is not rebuilt can go only after that.
Window::~Window() {
    close_layer();
    if (grid_ != nullptr) {
        newtGridFree(grid_, 1);
    }
}

// Both lists grow together, so one index names the same entry in each: run() looks up the
// component that ended the form in focusables_, while setting the focus goes through handles_.
void Window::focusable(newtComponent co, newtComponent focus_handle) {
    focusables_.push_back(co);
    handles_.push_back(focus_handle != nullptr ? focus_handle : co);
}

void Window::scrolled(ScrolledText* text) {
    texts_.push_back(text);
}

void Window::keep_list(newtComponent listbox) {
    list_ = listbox;
}

newtGrid Window::build_grid_for_screen() {
    // As newt builds it while it fits; a text that had to be paged for that leaves the root
    // screen's lines too; a window that fits in no way is built as newt builds it.
    newtGrid grid = build_grid();
    // The first build shows whether a text had to be cut. If so, that grid, which no form owns
    // yet, is thrown away and built again. The paging mode is shared by all windows, so it goes
    // back to to_fit after the build.
    if (rebuild_ && std::any_of(texts_.begin(), texts_.end(),
                                [](const ScrolledText* text) { return text->cut_by_screen(); })) {
        discard(grid);
        set_paging(Paging::keep_root_lines);
        grid = build_grid();
        set_paging(Paging::to_fit);
    }
    int width = 0;
    int height = 0;
    window_size(grid, titled_ ? title_.c_str() : nullptr, &width, &height);
    room_ = window_fits(width, height);
    if (!room_) {
        // Measured on the paged grid, before the build without paging, so the notice asks for the
        // smallest terminal that will do. A size of 60 x 11 needs 62 columns and 14 rows: on 13
        // rows newt's centring would put the top inside row at 0.
        needed_cols_ = std::max(width + 2, needed_cols_min_);
        needed_rows_ = rows_to_fit(height);
        if (rebuild_) {
            discard(grid);
            set_paging(Paging::off);
            grid = build_grid();
            set_paging(Paging::to_fit);
        }
    }
    return grid;
}

// Hot keys make newtFormRun return, which is how run() gets to see them. When several texts have a
// focus box, the last one becomes focus_text_.
void Window::add_text_keys() {
    focus_text_ = nullptr;
    for (ScrolledText* text : texts_) {
        if (text->focus_box() != nullptr) {
            focus_text_ = text;
        }
    }
    if (focus_text_ != nullptr) {
        for (int key : ScrolledText::focused_keys()) {
            newtFormAddHotKey(form_, key);
        }
        // Drawn last, an empty label leaves the cursor at the start of the text, where newt's
        // scrolling box puts it; a button that has the focus draws itself after it.
        int left = 0;
        int top = 0;
        newtComponentGetPosition(focus_text_->focus_box(), &left, &top);
        newtFormAddComponent(form_, newtLabel(left, top, ""));
    } else if (std::any_of(texts_.begin(), texts_.end(),
                           [](const ScrolledText* text) { return text->scrolls(); })) {
        for (int key : ScrolledText::keys()) {
            newtFormAddHotKey(form_, key);
        }
    }
}

void Window::put_up() {
    // The kept form still has its components, hot keys and focus, so only the window is opened
    // again, which places the same grid for the new screen.
    if (!rebuild_ && form_ != nullptr) {
        open_without_key_reads(
            [&] { newtGridWrappedWindow(grid_, titled_ ? newt_text(title_.c_str()) : nullptr); });
        newtDrawForm(form_);
        return;
    }
    newtGrid grid = build_grid_for_screen();
    form_ = newtForm(nullptr, nullptr, 0);
    newtGridAddComponentsToForm(grid, form_, 1);
    open_without_key_reads(
        [&] { newtGridWrappedWindow(grid, titled_ ? newt_text(title_.c_str()) : nullptr); });
    // The window has placed the components and the form owns them by now, so a rebuilt window
    // needs its grid no longer.
    if (rebuild_) {
        newtGridFree(grid, 1);
    } else {
        grid_ = grid;
    }
    // Either descriptor becoming readable ends newtFormRun, so a resize or a fatal signal is
    // noticed without a key press; -1 means there is nothing to watch.
    for (int fd : {terminal_size_fd(), fatal_signal_fd()}) {
        if (fd >= 0) {
            newtFormWatchFd(form_, fd, NEWT_FD_READ);
        }
    }
    // Has to follow the opening of the window, since it reads the text box's position, which is
    // set when the grid is placed.
    add_text_keys();
    // The flag tells a saved null key from no saved key. The entry is found again only if the
    // builder gives it the same key in each build.
    if (list_ != nullptr && list_current_kept_) {
        newtListboxSetCurrentByKey(list_, list_current_);
    }
    if (focus_ >= 0 && focus_ < static_cast<int>(handles_.size())) {
        newtFormSetCurrent(form_, handles_[static_cast<size_t>(focus_)]);
    }
    newtDrawForm(form_);
}

// The lists are emptied before the builder runs, because their pointers belong to the previous
// build.
newtGrid Window::build_grid() {
    focusables_.clear();
    handles_.clear();
    texts_.clear();
    list_ = nullptr;
    newtGrid grid = build_(*this);
    // Texts that take the focus come after the builder's components, whose indices stay.
    for (ScrolledText* text : texts_) {
        if (text->focus_box() != nullptr) {
            focusable(text->focus_box());
        }
    }
    return grid;
}

bool Window::has_room(int* cols, int* rows) const {
    if (!room_) {
        *cols = needed_cols_;
        *rows = needed_rows_;
    }
    return room_;
}

void Window::take_down() {
    if (form_ == nullptr) {
        return;
    }
    newtComponent current = newtFormGetCurrent(form_);
    // The form may report either the handle or the component itself as current, so both lists are
    // searched; when neither has it, the earlier focus_ stays.
    for (const auto* named : {&handles_, &focusables_}) {
        auto at = std::find(named->begin(), named->end(), current);
        if (current != nullptr && at != named->end()) {
            focus_ = static_cast<int>(at - named->begin());
            break;
        }
    }
    // Read while the list box still exists; destroying the form below destroys it too.
    if (list_ != nullptr) {
        list_current_ = newtListboxGetCurrent(list_);
        list_current_kept_ = true;
    }
    if (rebuild_) {
        newtFormDestroy(form_);
        form_ = nullptr;
    }
    newtPopWindowNoRefresh();
}

// Needs focus_text_ to be set, which run() checks. A focused text gets the key first; one it does
// not take goes on to move the focus.
bool Window::take_focus_key(int key) {
    newtComponent current = newtFormGetCurrent(form_);
    if (current == focus_text_->focus_box() && focus_text_->scroll(key)) {
        return true;
    }
    // The focus moves in the form's order, which is the order on the screen: Tab and Shift-Tab
    // round the form, the arrow keys up to its ends, as newt's forms move it.
    int step = 0;
    bool round = false;
    switch (key) {
        case NEWT_KEY_TAB:
            step = 1;
            round = true;
            break;
        case NEWT_KEY_UNTAB:
            step = -1;
            round = true;
            break;
        case NEWT_KEY_DOWN:
        case NEWT_KEY_RIGHT:
            step = 1;
            break;
        case NEWT_KEY_UP:
        case NEWT_KEY_LEFT:
            step = -1;
            break;
        case NEWT_KEY_HOME:
        case NEWT_KEY_END:
            return true;  // nothing else takes them
        default:
            return false;  // PgUp and PgDn scroll wherever the focus is
    }
    // handles_ is in the builder's order with the focusable texts at the end, so a copy is sorted
    // by row, then column: a text at row 3 comes before buttons at row 10, and those go left to
    // right.
    std::vector<newtComponent> order = handles_;
    auto place = [](newtComponent co) {
        int left = 0;
        int top = 0;
        newtComponentGetPosition(co, &left, &top);
        return std::make_pair(top, left);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](newtComponent a, newtComponent b) { return place(a) < place(b); });
    auto at = std::find(order.begin(), order.end(), current);
    if (at == order.end() || order.empty()) {
        return true;
    }
    const int count = static_cast<int>(order.size());
    int next = static_cast<int>(at - order.begin()) + step;
    if (round) {
        // Adding count keeps the remainder from going negative: Shift-Tab on the first of 3 gives
        // (0 - 1 + 3) % 3 = 2, the last.
        next = (next + count) % count;
    }
    if (next >= 0 && next < count) {
        newtFormSetCurrent(form_, order[static_cast<size_t>(next)]);
    }
    return true;
}

// The index is kept even when no form exists yet, and put_up() applies it once the form is built.
void Window::focus(int index) {
    focus_ = index;
    if (form_ != nullptr && index >= 0 && index < static_cast<int>(handles_.size())) {
        newtFormSetCurrent(form_, handles_[static_cast<size_t>(index)]);
    }
}

int Window::run() {
    for (;;) {
        // This may wait for a larger terminal and may replace form_, focus_text_ and the lists, so
        // nothing taken from them may be held from one round to the next.
        follow_terminal_size(true);
        struct newtExitStruct ending = {};
        newtFormRun(form_, &ending);
        switch (ending.reason) {
            case newtExitStruct::NEWT_EXIT_FDREADY:
            case newtExitStruct::NEWT_EXIT_TIMER:
                end_if_fatal_signal();
                continue;  // the loop follows the new size
            case newtExitStruct::NEWT_EXIT_HOTKEY: {
                if (ending.u.key == NEWT_KEY_F12) {
                    return kEndedByF12;
                }
                if (focus_text_ != nullptr && take_focus_key(ending.u.key)) {
                    continue;
                }
                // The search itself scrolls: it stops at the first text that takes the key, so one
                // key press moves one text.
                auto moved = std::find_if(texts_.begin(), texts_.end(), [&](ScrolledText* text) {
                    return text->scrolls() && text->scroll(ending.u.key);
                });
                if (moved != texts_.end()) {
                    continue;
                }
                return kEndedByEscape;
            }
            case newtExitStruct::NEWT_EXIT_COMPONENT: {
                // The index counts the builder's components first and then the focusable texts; a
                // component that was not named counts as Escape.
                auto at = std::find(focusables_.begin(), focusables_.end(), ending.u.co);
                if (ending.u.co == nullptr || at == focusables_.end()) {
                    return kEndedByEscape;
                }
                return static_cast<int>(at - focusables_.begin());
            }
            default:
                return kEndedByEscape;
        }
    }
}
