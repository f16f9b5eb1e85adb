// The progress line's percentage field against the C library's own "%i", and the overall
// percentage across the runs of a phase.
#include "exec/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// What the reader did before: "%i" on columns 2-4 alone, 0 when nothing converts.
int sscanf_percent(const std::string& line) {
    std::string field = line.substr(1, 3);
    int value = 0;
    if (sscanf(field.c_str(), "%i", &value) != 1) {
        value = 0;
    }
    return value;
}

TEST(ProgressLine, EqualsPercentIOnEveryShortField) {
    // Three characters: digits, signs, blanks and other white space, the hexadecimal marks,
    // hexadecimal and other letters, the line's own punctuation and a byte outside ASCII.
    const std::string alphabet = "0123456789+- \txXaAfFgGzZe%].[\xe9";
    size_t checked = 0;
    auto check = [&](const std::string& field) {
        const std::string line = "[" + field;
        ASSERT_EQ(sscanf_percent(line), progress_line_percent(line.c_str(), line.size()))
            << '"' << field << '"';
        // Whatever follows column 4 is not part of the field.
        const std::string longer = line + "7] step";
        if (field.size() == 3) {
            ASSERT_EQ(sscanf_percent(longer), progress_line_percent(longer.c_str(), longer.size()))
                << field;
        }
        ++checked;
    };
    // Every byte in fields of one and two characters (a line that ends early).
    check("");
    for (int a = 1; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 256; ++b) {
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    for (char a : alphabet) {
        for (char b : alphabet) {
            for (char c : alphabet) {
                check(std::string{a, b, c});
            }
        }
    }
    const size_t n = alphabet.size();
    EXPECT_EQ(1 + 255 + 255 * 255 + n * n * n, checked);
}

TEST(ProgressLine, TheFieldReadsAsCReadsIt) {
    struct Case {
        const char* line;
        int percent;
    };
    const Case cases[] = {
        {"[ 42%] Installing", 42},
        {"[100%] Finished", 100},
        {"[007]", 7},
        {"[010]", 8},
        {"[0x9]", 9},
        {"[-20]", -20},
        {"[   ]", 0},
        {"[abc]", 0},
        {"[100", 100},
        {"[", 0},
        {"[0xf]", 15},
        {"[08]", 0},
        {"[+5%]", 5},
        {"[ -3]", -3},
        {"[- 3]", 0},
        {"[ 4 2]", 4},
        {"[INFO] tagged", 0},
        {"[1234]", 123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.percent, progress_line_percent(c.line, strlen(c.line))) << c.line;
    }
}

TEST(ProgressLine, OverallPercentageTruncatesTowardZero) {
    struct Case {
        int percent, part, num_parts, overall;
    };
    const Case cases[] = {
        {42, 0, 1, 42},   {10, 0, 2, 5}, {100, 0, 2, 50}, {33, 1, 2, 66},
        {100, 1, 2, 100}, {0, 1, 2, 50}, {-3, 0, 2, -1},  {250, 0, 1, 250},
        {-20, 0, 1, -20}, {7, 0, 0, 7},  {50, 2, 3, 83},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.overall, overall_progress(c.percent, c.part, c.num_parts))
            << c.percent << " " << c.part << "/" << c.num_parts;
    }
}

// Every line fgets gives from `text` with a 4096-byte buffer.
std::vector<std::string> fgets_lines(std::string text) {
    std::vector<std::string> lines;
    FILE* in = fmemopen(text.data(), text.size(), "r");
    char buf[4096];
    while (fgets(buf, sizeof buf, in) != nullptr) {
        lines.emplace_back(buf);
    }
    (void)fclose(in);
    return lines;
}

// The same lines through next_line_length, the text arriving in blocks of `block` bytes.
std::vector<std::string> split_lines(const std::string& text, size_t block) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t end = 0;
    for (;;) {
        const bool at_end = end == text.size();
        size_t len;
        while ((len = next_line_length(text.data() + start, end - start, at_end)) > 0) {
            lines.push_back(text.substr(start, len));
            start += len;
        }
        if (at_end) {
            return lines;
        }
        end = std::min(text.size(), end + block);
    }
}

TEST(ProgressLine, LinesSplitExactlyAsFgetsSplitsThem) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Lines around the buffer's size, empty ones, and an output that may end mid-line.
        std::string text;
        const int lines = static_cast<int>(random() % 8);
        for (int i = 0; i < lines; ++i) {
            const size_t sizes[] = {0, 1, 7, 4094, 4095, 4096, 8190, 8191, 100};
            size_t size = sizes[random() % 9] + random() % 3;
            text += std::string(size, static_cast<char>('a' + i));
            if (random() % 5 != 0 || i + 1 < lines) {
                text += '\n';
            }
        }
        for (size_t block : {size_t{1}, size_t{100}, size_t{4095}, size_t{65536}}) {
            ASSERT_EQ(fgets_lines(text), split_lines(text, block))
                << "round " << round << " block " << block;
        }
    }
}

}  // namespace
