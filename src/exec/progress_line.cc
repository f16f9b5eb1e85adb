#include "exec/progress_line.h"

#include <cstring>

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

size_t next_line_length(const char* data, size_t avail, bool at_end) {
    const size_t span = avail < kMaxLine ? avail : kMaxLine;
    const void* newline = memchr(data, '\n', span);
    if (newline != nullptr) {
        return static_cast<size_t>(static_cast<const char*>(newline) - data) + 1;
    }
    if (avail >= kMaxLine) {
        return kMaxLine;
    }
    return at_end ? avail : 0;
}

int progress_line_percent(const char* line, size_t len) {
    // A hand-written parse: sscanf on every line would cost several times the read itself.
    const char* field = line + 1;
    const size_t width = len < 4 ? (len > 0 ? len - 1 : 0) : 3;
    size_t i = 0;
    while (i < width && is_space(field[i])) {
        ++i;
    }
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < width && field[i] == '0') {
        if (i + 1 < width && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else {
            base = 8;  // the 0 itself adds nothing to the value
            ++i;
        }
    }
    int value = 0;
    for (; i < width; ++i) {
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
