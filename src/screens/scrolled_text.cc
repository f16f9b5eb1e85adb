#include "screens/scrolled_text.h"

#include <algorithm>

#include "screens/newt_guards.h"

namespace {

// A blank column between the text and its bar, and the bar.
constexpr int kBarColumns = 2;

}  // namespace

ScrolledText::ScrolledText(const char* text, int width, int flex_down, int flex_up)
    : text_(text), width_(width), flex_down_(flex_down), flex_up_(flex_up) {}

void ScrolledText::lay_out(int width, int flex_down, int flex_up) {
    ReflowedText reflowed(text_.c_str(), width, flex_down, flex_up);
    // Each of the reflowed lines ends with a line end.
    const std::string all = reflowed.text();
    lines_.clear();
    size_t start = 0;
    for (int i = 0; i < reflowed.height(); ++i) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        lines_.push_back(all.substr(start, end - start));
        start = std::min(end + 1, all.size());
    }
    box_width_ = reflowed.width();
}

void* ScrolledText::build(int max_rows, newtGridElement* type, int own_rows) {
    max_rows = std::max(max_rows, 1);
    const int rows = own_rows > 0 ? std::min(own_rows, max_rows) : max_rows;
    lay_out(width_, flex_down_, flex_up_);
    const int lines = static_cast<int>(lines_.size());
    cut_by_screen_ = lines > max_rows && (own_rows <= 0 || max_rows < own_rows);
    if (lines <= rows) {
        return make_page(lines, false, type);
    }
    if (!bar_beside_) {
        lay_out(width_ - kBarColumns, flex_down_, flex_up_);
    }
    return make_page(rows, true, type);
}

void* ScrolledText::build_box(int box_width, int rows, newtGridElement* type) {
    cut_by_screen_ = false;
    lay_out(box_width, 0, 0);
    return make_page(std::max(rows, 1), true, type);
}

void* ScrolledText::make_page(int rows, bool with_bar_columns, newtGridElement* type) {
    rows_ = rows;
    scrolls_ = static_cast<int>(lines_.size()) > rows;
    // A layout on which the text fits whole shows it from its start but keeps the reader's
    // line for the next one.
    top_ = std::clamp(wanted_top_, 0, std::max(static_cast<int>(lines_.size()) - rows, 0));
    takes_focus_ = tab_stop_ == TabStop::always || (tab_stop_ == TabStop::when_scrolls && scrolls_);
    box_ = newtTextbox(-1, -1, box_width_, rows, 0);
    // A tab stop as newt's scrolling text box is, in the form's order. Not that box itself: it
    // blanks the bar's columns whenever it takes or leaves the focus, and its arrow keys would
    // scroll only its own copy of the page.
    newtComponentTakesFocus(box_, takes_focus_ ? 1 : 0);
    bar_ = nullptr;
    if (!with_bar_columns) {
        show_page();
        *type = NEWT_GRID_COMPONENT;
        return box_;
    }
    newtGrid grid = newtCreateGrid(2, 1);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box_, 0, 0, 0, 0, NEWT_ANCHOR_TOP, 0);
    if (scrolls_) {
        bar_ =
            newtVerticalScrollbar(-1, -1, rows, NEWT_COLORSET_CHECKBOX, NEWT_COLORSET_ACTLISTBOX);
        newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, bar_, 1, 0, 0, 0, NEWT_ANCHOR_TOP, 0);
    } else {
        newtComponent blank = newtTextbox(-1, -1, kBarColumns, rows, 0);
        newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, blank, 0, 0, 0, 0, NEWT_ANCHOR_TOP, 0);
    }
    show_page();
    *type = NEWT_GRID_SUBGRID;
    return grid;
}

void ScrolledText::show_page() {
    std::string page;
    const int end = std::min(top_ + rows_, static_cast<int>(lines_.size()));
    for (int i = top_; i < end; ++i) {
        page += lines_[static_cast<size_t>(i)];
        page += '\n';
    }
    newtTextboxSetText(box_, page.c_str());
    if (bar_ != nullptr) {
        newtScrollbarSet(bar_, top_, static_cast<int>(lines_.size()) - rows_);
    }
}

bool ScrolledText::scroll(int key) {
    const int last_top = std::max(static_cast<int>(lines_.size()) - rows_, 0);
    int top = top_;
    switch (key) {
        case NEWT_KEY_UP:
            --top;
            break;
        case NEWT_KEY_DOWN:
            ++top;
            break;
        case NEWT_KEY_PGUP:
            top -= rows_;
            break;
        case NEWT_KEY_PGDN:
            top += rows_;
            break;
        case NEWT_KEY_HOME:
            top = 0;
            break;
        case NEWT_KEY_END:
            top = last_top;
            break;
        default:
            return false;
    }
    top = std::clamp(top, 0, last_top);
    wanted_top_ = top;
    if (top != top_ && box_ != nullptr) {
        top_ = top;
        show_page();
    }
    return true;
}

std::vector<int> ScrolledText::keys() {
    return {NEWT_KEY_PGUP, NEWT_KEY_PGDN};
}

std::vector<int> ScrolledText::focused_keys() {
    return {NEWT_KEY_UP,    NEWT_KEY_DOWN, NEWT_KEY_LEFT, NEWT_KEY_RIGHT, NEWT_KEY_TAB,
            NEWT_KEY_UNTAB, NEWT_KEY_HOME, NEWT_KEY_END,  NEWT_KEY_PGUP,  NEWT_KEY_PGDN};
}
