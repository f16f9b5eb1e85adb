// SHA-256, the record of the shipped configuration, the progress lines, the batches of records,
// and what the installation tree holds as its files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "../unit/scratch_dir.h"
#include "backend/report.h"
#include "backend/sha256.h"
#include "backend/shipped_config.h"
#include "backend/tree.h"

namespace {

using namespace backend;

TEST(Sha256, KnownDigests) {
    // The lengths try the padding. The 56 bytes of the third text leave no room in their 64-byte
    // block for the marker byte and the 8-byte length, so a second block is needed. The million
    // bytes fill 15625 blocks exactly, and the padding takes one more.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases) {
        // Cuts the text in the failure message, which would otherwise print a million letters.
        EXPECT_EQ(digest, sha256_hex(text)) << text.substr(0, 20);
    }
    // Fed in pieces of every size, the same.
    const std::string text(300, 'x');
    // The sizes run 1, 8, 15 and so on to 127, with 64, exactly one block, among them. They cover
    // pieces smaller than a block, equal to it and larger.
    for (size_t piece = 1; piece < 130; piece += 7) {
        Sha256 s;
        for (size_t at = 0; at < text.size(); at += piece) {
            // The last piece may be short: pieces of 127 bytes split the 300 into 127, 127 and 46.
            s.update(text.data() + at, std::min(piece, text.size() - at));
        }
        EXPECT_EQ(sha256_hex(text), s.hex()) << piece;
    }
}

TEST(ShippedConfig, ReadsWhatItWritesAndIgnoresTheRest) {
    // As long as a SHA-256 digest in hex, and made of a hex digit, so the parser accepts it.
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    std::string text = format_shipped_config({{"/etc/a", a}, {"/etc/b", b}});
    EXPECT_EQ(a + " /etc/a\n" + b + " /etc/b\n", text);
    // Each added line fails in one way: a digest too short, letters that are not hex, a path that
    // is not absolute, and a last line without its line end. The last is otherwise good, so only
    // the missing end keeps it out.
    auto sums = parse_shipped_config(text + "short /etc/c\n" + std::string(64, 'Z') + " /etc/d\n" +
                                     a + " relative\n" + a + " /etc/torn");
    EXPECT_EQ((ShippedConfig{{"/etc/a", a}, {"/etc/b", b}}), sums);
}

TEST(Progress, LinesKeepTheirColumnsAndEntriesTakeFiveToNinety) {
    EXPECT_EQ("[  0%] Checking\n", progress_line(0, "Checking"));
    EXPECT_EQ("[ 42%] Installing /x\n", progress_line(42, "Installing /x"));
    EXPECT_EQ("[100%] Finished\n", progress_line(100, "Finished"));
    // With no entries at all the result is the end of the range, and there is no division by zero.
    EXPECT_EQ(90, entry_percent(0, 0));
    EXPECT_EQ(5, entry_percent(0, 10));
    // Half of the 85 points between 5 and 90 is 42.5; added to 5 that makes 47.5, which is cut
    // down to 47.
    EXPECT_EQ(47, entry_percent(5, 10));
    EXPECT_EQ(90, entry_percent(10, 10));
}

class ReportTest : public ScratchDirTest {
  protected:
    // The log's records, without their time stamps.
    std::string records() const {
        std::istringstream in(read_file(dir_ + "/log"));
        std::string text;
        for (std::string line; std::getline(in, line);) {
            // The search finds the colon that ends the time stamp; adding 2 steps over it and the
            // blank, so the text kept starts at the program's name.
            text += line.substr(line.find(": installer-cli: ") + 2) + "\n";
        }
        return text;
    }
};

TEST_F(ReportTest, RecordsWaitingInTheBatchAreWrittenWhenTheScaleMovesAndAtTheEnd) {
    std::string said;
    {
        Report report(false, false);
        report.open_log(dir_ + "/log");
        for (int i = 0; i < 1000; ++i) {
            report.say("line " + std::to_string(i));
            said += "installer-cli: line " + std::to_string(i) + "\n";
        }
        report.step(7, "moved");
        said += "installer-cli: moved\n";
        // Read while the report is still open, so the records must have reached the file because
        // of the step. The step's own text is logged without its percentage.
        EXPECT_EQ(said, records());
        report.say("the last");
        report.log("logged only");
        said += "installer-cli: the last\ninstaller-cli: logged only\n";
    }
    EXPECT_EQ(said, records());
}

using TreeTest = ScratchDirTest;

// A source of the Manifest must be a regular file of the tree reached through no link, whether
// it is opened or looked at; what the tree cannot give says why.
TEST_F(TreeTest, OnlyAPlainFileReachedThroughNoLinkIsAFileOfTheTree) {
    // Builds two plain files, a link to a file and a link to a directory, so that a link can be
    // met at the end of a path or on the way.
    ASSERT_EQ(0, system(("cd " + dir_ + " && mkdir -p sub real && echo x > sub/file && " +
                         "echo y > real/file && ln -s sub/file link && ln -s real linked")
                            .c_str()));
    const struct {
        const char* source;
        bool is_file;
    } cases[] = {
        {"sub/file", true},     {"link", false}, {"linked/file", false}, {"missing", false},
        {"sub/missing", false}, {"sub", false},  {"sub/", false},        {"sub/file/x", false},
    };
    // Both ways of checking must agree on every source, down to the wording of the refusal.
    for (bool open_it : {true, false}) {
        const SourceCheck check = tree_check(dir_, open_it);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.source) + (open_it ? " opened" : " looked at"));
            EXPECT_EQ(c.is_file ? ""
                                : std::string(c.source) +
                                      " is not a file of the installation tree " + dir_,
                      check(c.source).why());
        }
    }
    std::string content;
    // An Error that holds no failure converts to false, so this expects the read to succeed.
    EXPECT_FALSE(read_tree_file(dir_, "sub/file", content));
    EXPECT_EQ("x\n", content);
    const Error why = read_tree_file(dir_, "link", content);
    // No loop of links exists here: ELOOP is also what the system reports when a link is met and
    // must not be followed. The wording below is the system's own text for that code.
    EXPECT_EQ(ELOOP, why.code());
    EXPECT_EQ(
        "cannot read link in the installation tree " + dir_ + ": Too many levels of symbolic links",
        why.why());
    // A directory gets a code of its own, so a caller can tell it from a link.
    EXPECT_EQ(EISDIR, read_tree_file(dir_, "sub/", content).code());
}

}  // namespace
