/*
 * Turns the record of shipped digests into a map keyed by destination, and a list of pairs back
 * into text. The parser skips a malformed line without reporting it, and a later line for the same
 * destination replaces the earlier one.
 */
#include "backend/shipped_config.h"

#include "backend/manifest.h"

namespace backend {

ShippedConfig parse_shipped_config(std::string_view text) {
    ShippedConfig sums;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            break;  // a torn last line counts for nothing
        }
        auto words = split_words(text.substr(at, end - at));
        at = end + 1;
        if (words.size() == 2 && words[0].size() == 64 &&
            words[0].find_first_not_of("0123456789abcdef") == std::string_view::npos &&
            words[1].size() > 1 && words[1][0] == '/') {
            sums[std::string(words[1])] = std::string(words[0]);
        }
    }
    return sums;
}

std::string format_shipped_config(const std::vector<std::pair<std::string, std::string>>& sums) {
    std::string text;
    for (const auto& [destination, digest] : sums) {
        // The newline ends even the last line, since parse_shipped_config drops a line without
        // one.
        text.append(digest).append(" ").append(destination).append("\n");
    }
    return text;
}

}  // namespace backend
