/*
 * Turns text into one shell word, left bare when it has only plain characters and wrapped in
 * single quotes otherwise.
 */
#include "exec/shell_quote.h"

namespace {

bool needs_no_quotes(std::string_view text) {
    // An empty word needs its quotes, or the shell would drop the argument.
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string shell_quote(std::string_view text) {
    if (needs_no_quotes(text)) {
        return std::string(text);
    }
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}
