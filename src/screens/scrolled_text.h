#pragma once

#include <newt.h>

#include <string>
#include <vector>

/// A text of a window that shows whole while it fits the rows the screen leaves it, and
/// otherwise a page of it beside a drawn scroll bar (newt leaves a scrolling text box's own bar
/// undrawn). It is laid out afresh for each build of its window and keeps the line the reader
/// scrolled to. PgUp and PgDn move it wherever the focus is. A text can be a tab stop, as a
/// scrolling newt text box is, with the bar in the two columns that newt's box keeps for its own;
/// once it has the focus, the arrow keys, Home and End scroll it too.
class ScrolledText {
  public:
    /// `text` reflowed as newtReflowText does, to `width` moved by up to the flexes; when it
    /// scrolls, to two columns less, which the bar and a blank column before it take.
    ScrolledText(const char* text, int width, int flex_down, int flex_up);

    enum class TabStop {
        never,
        when_scrolls,  ///< while only part of the text shows
        always,
    };
    /// Sets which builds make the text a tab stop; never by default.
    void set_tab_stop(TabStop when) { tab_stop_ = when; }

    /// A text that scrolls keeps its width and gets the two columns of the bar beside it, as
    /// newt's scrolling text box does, instead of giving them up.
    void set_bar_beside() { bar_beside_ = true; }

    /// The text box of the last build when it takes the focus, else null.
    newtComponent focus_box() const { return takes_focus_ ? box_ : nullptr; }

    /// Makes the components for a window that leaves the text `max_rows` rows (at least 1), a
    /// text that pages at `own_rows` of its own when that is given: the text box alone when it
    /// fits, else a sub-grid of a page of it and the bar. Sets `type` and returns what goes into
    /// the grid cell.
    void* build(int max_rows, newtGridElement* type, int own_rows = 0);

    /// As build, for a box of exactly `box_width` x `rows` whatever the text (the licence's):
    /// the text wrapped to `box_width`, and beside it two columns for the bar, blank while
    /// everything fits. Always a sub-grid.
    void* build_box(int box_width, int rows, newtGridElement* type);

    /// The rows of the last build.
    int rows() const { return rows_; }

    /// Whether the last build shows only part of the text.
    bool scrolls() const { return scrolls_; }

    /// Whether the last build paged the text for the screen's sake, not at its own rows.
    bool cut_by_screen() const { return cut_by_screen_; }

    /// Moves the page of the last build for a scroll key (a line up or down, a page up or down,
    /// the start, the end) and sets its box and bar; false for any other key.
    bool scroll(int key);

    /// The keys that scroll a text wherever the focus is, for a window's hot keys.
    static std::vector<int> keys();

    /// The keys of a window with a text that takes the focus, for its hot keys: those that scroll
    /// the focused text as newt's scrolling text box does, and those that move the focus, which
    /// the window moves itself so that the cursor stands in the text while it has the focus.
    static std::vector<int> focused_keys();

  private:
    void lay_out(int width, int flex_down, int flex_up);
    void* make_page(int rows, bool with_bar_columns, newtGridElement* type);
    void show_page();

    std::string text_;
    int width_;
    int flex_down_;
    int flex_up_;

    // The layout of the last build.
    std::vector<std::string> lines_;
    int box_width_ = 0;
    int rows_ = 0;
    int top_ = 0;         // the first line shown
    int wanted_top_ = 0;  // the first line the reader scrolled to
    bool scrolls_ = false;
    bool bar_beside_ = false;
    bool cut_by_screen_ = false;
    TabStop tab_stop_ = TabStop::never;
    bool takes_focus_ = false;
    newtComponent box_ = nullptr;
    newtComponent bar_ = nullptr;
};
