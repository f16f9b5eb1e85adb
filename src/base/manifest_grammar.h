#pragma once
// The Manifest's grammar, which the installer and the back-end both read: lines end in LF or in
// CR LF; words are separated by blanks and tabs; "#" as a line's first word makes it a comment;
// "[NAME]" begins a section; "release VERSION" (two words) above the first section names the
// release. What each line may say is the back-end's (backend/manifest.h). Nothing here allocates,
// so a signal handler may use it.

#include <cstddef>
#include <string_view>

namespace base {

inline bool is_manifest_blank(char c) {
    return c == ' ' || c == '\t';
}

/// The line of `text` that begins at `at`, without its line end; `at` moves past it. Call while
/// `at < text.size()`.
inline std::string_view next_manifest_line(std::string_view text, size_t& at) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

/// The next word of `line` from `at` on; empty at the line's end.
inline std::string_view next_manifest_word(std::string_view line, size_t& at) {
    while (at < line.size() && is_manifest_blank(line[at])) {
        ++at;
    }
    const size_t start = at;
    while (at < line.size() && !is_manifest_blank(line[at])) {
        ++at;
    }
    return line.substr(start, at - start);
}

/// Whether a line whose first word is `first` begins a section ("[" first).
inline bool is_section_word(std::string_view first) {
    return !first.empty() && first[0] == '[';
}

/// The VERSION of a Manifest's "release VERSION" line above its first section; empty when there
/// is none. Lines of another shape are passed over here: judging them is the back-end's.
inline std::string_view manifest_release(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const std::string_view line = next_manifest_line(text, at);
        size_t word = 0;
        const std::string_view first = next_manifest_word(line, word);
        if (is_section_word(first)) {
            break;
        }
        if (first != "release") {
            continue;
        }
        const std::string_view version = next_manifest_word(line, word);
        if (!version.empty() && next_manifest_word(line, word).empty()) {
            return version;
        }
    }
    return {};
}

}  // namespace base
