#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

/// Formats printf-style into `buf` of `size` bytes, cut at `size` - 1 and always terminated.
/// Returns false when the text had to be cut.
bool format_bounded(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/// Copies `text` into `buf` of `size` bytes, cut at `size` - 1 and always terminated.
void copy_bounded(char* buf, size_t size, const char* text);

/// Formats printf-style into a string that holds the whole result, however long.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_string(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
