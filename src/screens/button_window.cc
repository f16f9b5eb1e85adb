/*
 * Supplies what the button windows share: cut text, the padding that right-aligns a button row,
 * and the grid stacking text over buttons.
 */
#include "screens/button_window.h"

#include <newt.h>

#include <cstring>

namespace {

constexpr size_t kWindowTextBytes = 4095;

}  // namespace

std::string window_text(const char* text) {
    return std::string(text, strnlen(text, kWindowTextBytes));
}

int button_row_padding(int row_width, std::initializer_list<const char*> labels) {
    // With `row_width` 60 and the labels "Next >" and "Cancel", 60 - 12 - 6 - 6 leaves 36.
    int pad = row_width - 12;
    for (const char* label : labels) {
        pad -= static_cast<int>(strlen(label));
    }
    return pad;
}

newtGrid text_above_buttons(newtGridElement text_type, void* text, newtGrid buttons,
                            newtGrid between, int text_anchor) {
    // The buttons take the last row: 2 below a `between` grid, otherwise 1.
    const int rows = between != nullptr ? 3 : 2;
    newtGrid grid = newtCreateGrid(1, rows);
    newtGridSetField(grid, 0, 0, text_type, text, 0, 0, 0, 0, text_anchor, 0);
    if (between != nullptr) {
        newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, between, 0, 0, 0, 0, 0, 0);
    }
    newtGridSetField(grid, 0, rows - 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0,
                     NEWT_GRID_FLAG_GROWX);
    return grid;
}
