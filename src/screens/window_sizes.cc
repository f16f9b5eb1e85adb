#include "screens/window_sizes.h"

#include <newt.h>

#include <algorithm>

int text_rows_left(int rows_around) {
    int cols = 0;
    int rows = 0;
    newtGetScreenSize(&cols, &rows);
    return std::max(rows - rows_around, 1);
}
