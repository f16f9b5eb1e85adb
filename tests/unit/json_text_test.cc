// The JSON strings of the result file: every byte a JSON reader cannot take as it is, escaped.
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both texts are std::string, not char pointers, so that a case can carry a zero byte.
struct Case {
    const char* why;
    std::string in;
    std::string out;  // with the quotes
};

TEST(JsonString, EscapesWhatJsonNeedsAndReplacesBrokenUtf8) {
    const std::vector<Case> cases = {
        {"plain", "6.9.23869.1147245", "\"6.9.23869.1147245\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"named controls", "l1\nl2\tt\rr\bb\ff", "\"l1\\nl2\\tt\\rr\\bb\\ff\""},
        {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"slash stays", "/var/log/x.log", "\"/var/log/x.log\""},
        {"two, three and four bytes", "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"the highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        {"a byte that starts nothing",
         "a\xff"
         "b",
         "\"a\\ufffdb\""},
        {"a lone continuation byte", "\x80", "\"\\ufffd\""},
        {"an overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"cut at the end", "x\xe2\x82", "\"x\\ufffd\\ufffd\""},
        {"cut before a character",
         "\xe2\x82"
         "a",
         "\"\\ufffd\\ufffda\""},
        {"Latin-1", "M\xfcller", "\"M\\ufffdller\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, json_string(c.in)) << c.why;
    }
}

}  // namespace
