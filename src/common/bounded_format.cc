/*
 * Formats and copies text into a caller's buffer, cut to fit, or into a string sized by a first
 * pass.
 */
#include "common/bounded_format.h"

#include <cstdio>
#include <cstring>

bool format_bounded(char* buf, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int needed = vsnprintf(buf, size, format, args);
    va_end(args);
    if (needed < 0) {
        buf[0] = '\0';
        return false;
    }
    // The count leaves out the zero byte: with size 8, 7 characters fit and 8 are cut.
    return static_cast<size_t>(needed) < size;
}

void copy_bounded(char* buf, size_t size, const char* text) {
    if (size == 0) {
        return;
    }
    size_t len = strnlen(text, size - 1);
    memcpy(buf, text, len);
    buf[len] = '\0';
}

std::string vformat_string(const char* format, va_list args) {
    va_list again;
    // The measuring pass uses args up, so the writing pass needs its own copy.
    va_copy(again, args);
    int needed = vsnprintf(nullptr, 0, format, args);
    std::string out;
    if (needed > 0) {
        out.resize(static_cast<size_t>(needed));
        vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat_string(format, args);
    va_end(args);
    return out;
}
