#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json_detail {

/// The two-character escape of the control character `c`, or nullptr when it has none.
inline const char* named_escape(unsigned char c) {
    switch (c) {
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        default:
            return nullptr;
    }
}

/// The length of the UTF-8 sequence that the byte `c` starts, or 0 when no valid one does.
inline size_t utf8_lead_length(unsigned char c) {
    if (c >= 0xc2 && c <= 0xdf) {
        return 2;
    }
    if (c >= 0xe0 && c <= 0xef) {
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        return 4;
    }
    return 0;
}

/// Whether `c1` may follow `lead`: its range rules out overlong forms, surrogates and code
/// points above U+10FFFF.
inline bool utf8_second_byte(unsigned char lead, unsigned char c1) {
    switch (lead) {
        case 0xe0:
            return c1 >= 0xa0 && c1 <= 0xbf;
        case 0xed:
            return c1 >= 0x80 && c1 <= 0x9f;
        case 0xf0:
            return c1 >= 0x90 && c1 <= 0xbf;
        case 0xf4:
            return c1 >= 0x80 && c1 <= 0x8f;
        default:
            return c1 >= 0x80 && c1 <= 0xbf;
    }
}

/// The length of the valid UTF-8 sequence that starts at `at` in `text`, or 0.
inline size_t utf8_sequence_length(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t len = utf8_lead_length(lead);
    if (len == 0 || at + len > text.size() ||
        !utf8_second_byte(lead, static_cast<unsigned char>(text[at + 1]))) {
        return 0;
    }
    for (size_t i = 2; i < len; ++i) {
        const auto cont = static_cast<unsigned char>(text[at + i]);
        if (cont < 0x80 || cont > 0xbf) {
            return 0;
        }
    }
    return len;
}

/// Writes the escape of the control character `c` through `put`.
template <typename Put>
void put_control(unsigned char c, Put& put) {
    static const char kHex[] = "0123456789abcdef";
    if (const char* named = named_escape(c); named != nullptr) {
        put(named, 2);
    } else {
        const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        put(code, 6);
    }
}

}  // namespace json_detail

/// Writes `text` as the inside of a JSON string through `put(const char*, size_t)`: quotes,
/// backslashes and control characters escaped, valid UTF-8 passed as it is, and every byte that
/// is not part of a valid UTF-8 sequence (overlong forms and surrogates included) replaced by
/// U+FFFD. Allocates nothing of its own.
template <typename Put>
void json_escape(std::string_view text, Put put) {
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        size_t len = 1;
        if (c == '"' || c == '\\') {
            const char pair[2] = {'\\', static_cast<char>(c)};
            put(pair, 2);
        } else if (c < 0x20 || c == 0x7f) {
            json_detail::put_control(c, put);
        } else if (c < 0x80) {
            put(text.data() + at, 1);
        } else if (const size_t valid = json_detail::utf8_sequence_length(text, at); valid != 0) {
            put(text.data() + at, valid);
            len = valid;
        } else {
            put("\\ufffd", 6);
        }
        at += len;
    }
}

/// `text` as a JSON string, quotes included.
inline std::string json_string(std::string_view text) {
    std::string out = "\"";
    json_escape(text, [&out](const char* piece, size_t len) { out.append(piece, len); });
    out += '"';
    return out;
}
