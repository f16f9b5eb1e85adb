// The JSON string of any bytes, checked against the rule written out another way: the text is
// a JSON string that a strict reader takes (quotes, no raw control character, known escapes,
// valid UTF-8 outside them), and it reads back as the input's code points with U+FFFD for
// each byte that begins no valid UTF-8 sequence.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_text.h"

namespace {

// The code point of a valid UTF-8 sequence at `at` and its length, or -1.
long decode(const std::string& text, size_t at, size_t* len) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t n = lead < 0x80         ? 1
               : (lead >> 5) == 6  ? 2
               : (lead >> 4) == 14 ? 3
               : (lead >> 3) == 30 ? 4
                                   : 0;
    if (n == 0 || at + n > text.size()) {
        return -1;
    }
    long cp = n == 1 ? lead : lead & (0x7f >> n);
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xc0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (c & 0x3f);
    }
    static const long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return -1;
    }
    *len = n;
    return cp;
}

std::vector<long> expected(const std::string& in) {
    std::vector<long> cps;
    for (size_t at = 0; at < in.size();) {
        size_t len = 1;
        long cp = decode(in, at, &len);
        cps.push_back(cp < 0 ? 0xfffd : cp);
        at += cp < 0 ? 1 : len;
    }
    return cps;
}

int hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    abort();
}

// Reads a JSON string strictly; aborts on anything a strict reader refuses.
std::vector<long> read_back(const std::string& json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
        abort();
    }
    std::vector<long> cps;
    const std::string body = json.substr(1, json.size() - 2);
    for (size_t at = 0; at < body.size();) {
        const auto c = static_cast<unsigned char>(body[at]);
        if (c == '"' || c < 0x20) {
            abort();
        }
        if (c != '\\') {
            size_t len = 1;
            long cp = decode(body, at, &len);
            if (cp < 0) {
                abort();
            }
            cps.push_back(cp);
            at += len;
            continue;
        }
        if (at + 1 >= body.size()) {
            abort();
        }
        const char e = body[at + 1];
        const std::string simple = "\"\\/bfnrt";
        const long simple_cp[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'};
        if (size_t k = simple.find(e); k != std::string::npos) {
            cps.push_back(simple_cp[k]);
            at += 2;
        } else if (e == 'u' && at + 6 <= body.size()) {
            long cp = 0;
            for (size_t i = 2; i < 6; ++i) {
                cp = cp * 16 + hex(body[at + i]);
            }
            if (cp >= 0xd800 && cp <= 0xdfff) {
                abort();  // the writer never needs a surrogate pair
            }
            cps.push_back(cp);
            at += 6;
        } else {
            abort();
        }
    }
    return cps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    if (read_back(json_string(in)) != expected(in)) {
        abort();
    }
    return 0;
}
