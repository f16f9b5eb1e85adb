/*
 * Compares version strings with minimums held as arrays of typed elements. Each array must finish
 * with end(), since that element is what stops the comparison. Both functions cut up the string
 * they are given, so callers must pass a writable buffer they no longer need whole.
 */
#include "flow/version_compare.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr _ver_elem number(int64_t value) {
    return {.type = _ver_elem::NUMBER, .number = value};
}
constexpr _ver_elem text(const char* value) {
    return {.type = _ver_elem::STRING, .string = value};
}
constexpr _ver_elem end() {
    return {.type = _ver_elem::END, .number = 0};
}

}  // namespace

const _ver_elem tkcMin[] = {number(4), number(0), number(0), number(464), end()};
const _ver_elem tkkernelMin[] = {number(2),          number(6), number(18),
                                 text("028stab060"), number(1), end()};

// The first differing element decides: 2.6.32 against tkkernelMin matches at 2 and 6, then 32
// exceeds 18 and gives 1. Neighbouring separators count as one, as strtok_r skips empty elements.
int compare_version(char* version, const _ver_elem* to_compare) {
    char* rest = nullptr;
    char* element = strtok_r(version, ".-", &rest);
    if (element == nullptr) {
        return -2;
    }
    size_t index = 0;
    for (; element != nullptr; element = strtok_r(nullptr, ".-", &rest), ++index) {
        const _ver_elem& minimum = to_compare[index];
        switch (minimum.type) {
            // The version goes on after the minimum has ended, as 4.0.0-464.1 does, and so is
            // newer.
            case _ver_elem::END:
                return 1;
            case _ver_elem::NUMBER: {
                // As strtol reads it: an element without leading digits counts as 0.
                int64_t value = strtol(element, nullptr, 10);
                if (minimum.number < value) {
                    return 1;
                }
                if (minimum.number > value) {
                    return -1;
                }
                break;
            }
            case _ver_elem::STRING: {
                // Compared as text, character by character: "028stab059" comes before
                // "028stab060".
                int order = strcmp(element, minimum.string);
                if (order != 0) {
                    return order;
                }
                break;
            }
        }
    }
    // The version ran out first: 4.0.0 stops where tkcMin still has 464, so it is older.
    return to_compare[index].type == _ver_elem::END ? 0 : -1;
}

int compare_tkkernel_version(char* versions) {
    char* rest = nullptr;
    char* line = strtok_r(versions, "\n", &rest);
    if (line == nullptr) {
        return -2;
    }
    // compare_version splits the line with a `rest` of its own, so this loop keeps its place.
    for (; line != nullptr; line = strtok_r(nullptr, "\n", &rest)) {
        // Only the platform's own kernels carry "stab" in their release.
        if (strstr(line, "stab") == nullptr) {
            continue;
        }
        int order = compare_version(line, tkkernelMin);
        if (order >= 0) {
            return order;
        }
    }
    return -1;
}
