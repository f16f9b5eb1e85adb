#include "screens/window_sizes.h"

#include <newt.h>

#include <algorithm>

namespace {

// Far more rows than any text has: no page at all.
constexpr int kUnlimitedRows = 1 << 20;

Paging paging = Paging::to_fit;

// The header line, the help line and the shadow.
constexpr int kRootLines = 3;

// As newtCenteredWindow: the top row inside the frame, one up on an odd screen when odd.
int centred_top(int screen_rows, int height) {
    int top = (screen_rows - height) / 2;
    if ((screen_rows % 2) != 0 && (top % 2) != 0) {
        --top;
    }
    return top;
}

bool rows_fit(int screen_rows, int height) {
    int top = centred_top(screen_rows, height);
    return screen_rows >= height + 2 && top >= 1 && top + height <= screen_rows - 1;
}

}  // namespace

bool window_fits(int width, int height) {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    int left = (cols - width) / 2;
    return cols >= width + 2 && left >= 1 && left + width <= cols - 1 && rows_fit(rows, height);
}

int rows_to_fit(int height) {
    int rows = height + 2;
    while (!rows_fit(rows, height)) {
        ++rows;
    }
    return rows;
}

int text_rows_left(int rows_around) {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    if (paging == Paging::off) {
        return kUnlimitedRows;
    }
    if (paging == Paging::keep_root_lines) {
        return std::max(rows - rows_around - 2 - kRootLines, 1);
    }
    int text_rows = std::max(rows - rows_around - 2, 1);
    while (text_rows > 1 && !rows_fit(rows, rows_around + text_rows)) {
        --text_rows;
    }
    return text_rows;
}

void set_paging(Paging how) {
    paging = how;
}
