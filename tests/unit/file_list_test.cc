// A release tree's list of files: its lines read in order, and the first bad line named by its
// number, which both programs put in their own words.
#include "base/file_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sixty-four lower-case digits, the length of a SHA-256 in hex. Only the shape matters, since the
// parser is given text and no file to hash.
const std::string kHash(base::kSha256HexLength, 'a');

std::string line(const std::string& path) {
    return kHash + "  ./" + path + "\n";
}

TEST(FileListTest, ReadsTheLinesInOrder) {
    const auto files = base::parse_file_list(line("Manifest") + line("bin/install"));
    ASSERT_TRUE(files) << files.error().why();
    ASSERT_EQ(2U, files->size());
    EXPECT_EQ("Manifest", (*files)[0].path);
    EXPECT_EQ("bin/install", (*files)[1].path);
    EXPECT_EQ(kHash, (*files)[1].digest);
    // An empty text is a valid list, not an error, so a caller that needs entries has to look for
    // them itself.
    EXPECT_TRUE(base::parse_file_list(""));
}

// Lines count from 1, and paths must strictly ascend, so a repeated path fails like an unsorted
// one. For "no line end", line("b") is 64 + 4 + 1 + 1 = 70 bytes, and substr(0, 69) drops just the
// newline.
TEST(FileListTest, TheFirstBadLineIsNamed) {
    const struct {
        const char* why;
        std::string list;
        size_t line;
    } cases[] = {
        {"unsorted", line("b") + line("a"), 2},
        {"twice", line("a") + line("a"), 2},
        {"a path leaving the tree", line("a") + line("../b") + line("c"), 2},
        {"upper-case hex", std::string(base::kSha256HexLength, 'A') + "  ./a\n", 1},
        {"no line end", line("a") + line("b").substr(0, 69), 2},
        {"binary mode mark", line("a") + line("b") + kHash + " *./c\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto files = base::parse_file_list(c.list);
        ASSERT_FALSE(files);
        EXPECT_EQ(c.line, files.error().line());
        EXPECT_EQ("line " + std::to_string(c.line) + " is not \"SHA-256  ./PATH\"",
                  files.error().why());
    }
}

}  // namespace
