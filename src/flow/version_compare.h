#pragma once

#include <cstdint>

/// One element of a minimum version.
struct _ver_elem {
    enum { END = 0, NUMBER = 1, STRING = 2 } type;
    union {
        int64_t number;
        const char* string;
    };
};

/// 4.0.0-464
extern const _ver_elem tkcMin[];
/// 2.6.18-028stab060.1
extern const _ver_elem tkkernelMin[];

/// Splits `version` in place at '.' and '-' and compares it element by element with
/// `to_compare`: positive newer, 0 equal, negative older, -2 when it holds no element.
int compare_version(char* version, const _ver_elem* to_compare);

/// Splits `versions` in place into lines; the result of the first line with "stab" that
/// reaches tkkernelMin (0 or positive), -1 when none does, -2 when there is no line.
int compare_tkkernel_version(char* versions);
