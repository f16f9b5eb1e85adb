/*
 * Sizes a wrapped newt text box to its reflowed lines, up to the rows the caller allows, and lets
 * it scroll only past that limit.
 */
#include "screens/text_box.h"

#include <algorithm>

#include "screens/newt_guards.h"
#include "screens/window_sizes.h"

int text_rows_on_screen() {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    return std::max(rows - kRowsAroundText, 1);
}

newtComponent fitted_textbox(const char* text, int width, int flex_down, int flex_up,
                             int max_rows) {
    ReflowedText reflowed(text, width, flex_down, flex_up);
    // newt adds the scroll bar's two columns to the box.
    bool tall = reflowed.height() > max_rows;
    // With max_rows 20, a text of 30 lines gets 20 rows and scrolls, and one of 20 lines gets 20
    // without scrolling.
    newtComponent box = newtTextbox(-1, -1, reflowed.width(), tall ? max_rows : reflowed.height(),
                                    NEWT_FLAG_WRAP | (tall ? NEWT_FLAG_SCROLL : 0));
    newtTextboxSetText(box, reflowed.text());
    return box;
}
