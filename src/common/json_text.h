#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Writes `text` as the inside of a JSON string through `put(const char*, size_t)`: quotes,
/// backslashes and control characters escaped, valid UTF-8 passed as it is, and every byte that
/// is not part of a valid UTF-8 sequence (overlong forms and surrogates included) replaced by
/// U+FFFD. Allocates nothing of its own, so a signal handler may call it.
template <typename Put>
void json_escape(std::string_view text, Put put) {
    static const char kHex[] = "0123456789abcdef";
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            const char pair[2] = {'\\', static_cast<char>(c)};
            put(pair, 2);
            ++at;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            const char* named = c == '\n'   ? "\\n"
                                : c == '\t' ? "\\t"
                                : c == '\r' ? "\\r"
                                : c == '\b' ? "\\b"
                                : c == '\f' ? "\\f"
                                            : nullptr;
            if (named != nullptr) {
                put(named, 2);
            } else {
                const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
                put(code, 6);
            }
            ++at;
            continue;
        }
        if (c < 0x80) {
            put(text.data() + at, 1);
            ++at;
            continue;
        }
        // The length of a valid sequence starting here, or 0.
        size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                     : c >= 0xe0 && c <= 0xef ? 3
                     : c >= 0xf0 && c <= 0xf4 ? 4
                                              : 0;
        if (len != 0 && at + len <= text.size()) {
            const auto c1 = static_cast<unsigned char>(text[at + 1]);
            // The second byte's range rules out overlong forms, surrogates and code points
            // above U+10FFFF.
            unsigned char low = 0x80;
            unsigned char high = 0xbf;
            if (c == 0xe0) {
                low = 0xa0;
            } else if (c == 0xed) {
                high = 0x9f;
            } else if (c == 0xf0) {
                low = 0x90;
            } else if (c == 0xf4) {
                high = 0x8f;
            }
            bool valid = c1 >= low && c1 <= high;
            for (size_t i = 2; valid && i < len; ++i) {
                const auto cont = static_cast<unsigned char>(text[at + i]);
                valid = cont >= 0x80 && cont <= 0xbf;
            }
            if (valid) {
                put(text.data() + at, len);
                at += len;
                continue;
            }
        }
        put("\\ufffd", 6);
        ++at;
    }
}

/// `text` as a JSON string, quotes included.
inline std::string json_string(std::string_view text) {
    std::string out = "\"";
    json_escape(text, [&out](const char* piece, size_t len) { out.append(piece, len); });
    out += '"';
    return out;
}
