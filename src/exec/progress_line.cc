#include "exec/progress_line.h"

namespace {

// isspace in the C locale.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The digit's value in bases up to 16, or 16 for a character that is no digit.
int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 16;
}

}  // namespace

int progress_line_percent(const char* line) {
    // A hand-written parse: sscanf on every line would cost several times the read itself.
    const char* field = line + 1;
    int len = 0;
    while (len < 3 && field[len] != '\0') {
        ++len;
    }
    int i = 0;
    while (i < len && is_space(field[i])) {
        ++i;
    }
    bool negative = false;
    if (i < len && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < len && field[i] == '0') {
        if (i + 1 < len && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else {
            base = 8;  // the 0 itself adds nothing to the value
            ++i;
        }
    }
    int value = 0;
    for (; i < len; ++i) {
        int digit = digit_value(field[i]);
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    return negative ? -value : value;
}

int overall_progress(int percent, int part, int num_parts) {
    if (num_parts > 1) {
        return (part * 100 + percent) / num_parts;
    }
    return percent;
}
