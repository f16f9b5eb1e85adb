// The Manifest parser: every kind of bad line, the release line, and what a good one gives.
#include "backend/manifest.h"

#include <gtest/gtest.h>

namespace {

using backend::parse_manifest;
using namespace std::string_literals;

const std::string kHead = "# comment\nrelease 1.2.3\n\n[program]\n- /opt/p 0755\n";

TEST(Manifest, AGoodManifestGivesItsEntriesInOrderAndItsRelease) {
    // The appended text also holds a line of blanks alone, which is skipped, and a last line
    // without a line end, which is still read. The nullptr means that no source is checked.
    auto m = parse_manifest(kHead + "bin/p /opt/p/p 0755\n  \t\n[config]\netc/c /etc/c 640", "M",
                            nullptr);
    // The message after << is evaluated only when the expectation fails, so errors[0] is not
    // touched while the list is empty.
    EXPECT_TRUE(m.errors.empty()) << m.errors[0];
    ASSERT_EQ(3u, m.entries.size());
    EXPECT_EQ("1.2.3", m.release.value_or(""));
    EXPECT_TRUE(m.entries[0].is_directory());
    EXPECT_EQ("program", m.entries[1].section);
    EXPECT_EQ(0755u, m.entries[1].mode);
    EXPECT_EQ("config", m.entries[2].section);
    EXPECT_EQ("/etc/c", m.entries[2].destination);
    // Three digits without a leading zero are read as octal too: 640 gives 0640, which is 416 in
    // decimal.
    EXPECT_EQ(0640u, m.entries[2].mode);
    EXPECT_FALSE(parse_manifest("[a]\n", "M", nullptr).release.has_value());
}

TEST(Manifest, EachBadLineIsNamedAndLeftOut) {
    struct Case {
        std::string line;
        std::string error;
    };
    // Each error needs to be just a part of the message, so later cases of a kind give only its
    // start. The case named twice relies on /opt/p from kHead. The s suffix keeps the text after
    // the NUL, where a plain literal would be cut short.
    const std::vector<Case> cases = {
        {"x /opt/x", "malformed entry (expected SOURCE DESTINATION MODE): x /opt/x"},
        {"x /opt/x 0644 more", "malformed entry"},
        {"x /opt/x 0644 # note", "malformed entry"},
        {"x /opt/x 0999", "bad mode 0999 (octal, such as 0644)"},
        {"x /opt/x 64", "bad mode 64"},
        {"x /opt/x 06444", "bad mode 06444"},
        {"x /opt/x 06\r44", "the line holds a control character"},
        {"x /opt/x\0y 0644"s, "the line holds a control character"},  // the NUL inside only
        {"x /opt/\x1b[2Jx 0644", "the line holds a control character"},
        {"x /opt/x\x7f 0644", "the line holds a control character"},
        {"x /opt/" + std::string(4096, 'y') + " 0644", "the line is longer than 4096 bytes"},
        {"x opt/x 0644", "destination opt/x is not an absolute path"},
        {"x /opt/x/ 0644", "bad destination /opt/x/"},
        {"x /opt/./x 0644", "bad destination /opt/./x"},
        {"x /opt/../x 0644", "bad destination /opt/../x"},
        {"x /opt/.. 0644", "bad destination /opt/.."},
        {"x /opt//x 0644", "bad destination /opt//x"},
        {"x / 0644", "bad destination /"},
        {"x /opt/.installer-cli.new.3 0644", "are the back-end's own"},
        {"x /var/lib/tembrel-frt-agent/journal 0644", "holds the back-end's own state"},
        {"x /usr/share/tembrel-frt-agent/Manifest 0644", "is the installation record"},
        {"x /opt/p 0644", "/opt/p is named twice"},
        {"/etc/passwd /opt/x 0644", "bad source /etc/passwd (a path within the installation"},
        {"../x /opt/x 0644", "bad source ../x"},
        {"a/../x /opt/x 0644", "bad source a/../x"},
        {"a/ /opt/x 0644", "bad source a/"},
        {". /opt/x 0644", "bad source ."},
        {"[two words]", "bad section header: [two words]"},
        {"[a/b]", "bad section header"},
        {"[]", "bad section header"},
        {"[open", "bad section header"},
        {"release 2.0", "malformed entry"},  // after the first section: an entry
    };
    for (const auto& c : cases) {
        // Each bad line is parsed in a manifest of its own, so one case cannot hide or cause the
        // error of another.
        auto m = parse_manifest(kHead + c.line + "\n", "M", nullptr);
        ASSERT_EQ(1u, m.errors.size()) << c.line;
        // Position 0 means that the message begins with the name passed to the parser and the line
        // number.
        EXPECT_EQ(0u, m.errors[0].find("M, line 6: ")) << m.errors[0];
        EXPECT_NE(std::string::npos, m.errors[0].find(c.error)) << m.errors[0];
        // The one entry is the directory of kHead; the bad line added none.
        EXPECT_EQ(1u, m.entries.size()) << c.line;
    }
}

TEST(Manifest, ALineOfTheLimitIsTakenAndOneByteMoreIsNot) {
    // "x /opt/" and " 0644" around the name: 12 bytes of the line; the line end is not counted.
    const std::string at_limit =
        "x /opt/" + std::string(backend::kMaxManifestLine - 12, 'y') + " 0644";
    // Checks the sum itself: 7 bytes before the name, 4084 in it and 5 after it make 4096.
    ASSERT_EQ(backend::kMaxManifestLine, at_limit.size());
    // With the second ending, 4097 bytes stand before the newline, and the line is still taken
    // because the carriage return belongs to the line end.
    for (const char* end : {"\n", "\r\n"}) {
        auto m = parse_manifest(kHead + at_limit + end, "M", nullptr);
        EXPECT_TRUE(m.errors.empty()) << m.errors[0];
        EXPECT_EQ(2u, m.entries.size());
    }
    const std::string over = "x /opt/" + std::string(backend::kMaxManifestLine - 11, 'y') + " 0644";
    auto m = parse_manifest(kHead + over + "\n", "M", nullptr);
    ASSERT_EQ(1u, m.errors.size());
    EXPECT_NE(std::string::npos, m.errors[0].find("the line is longer than 4096 bytes"));
    EXPECT_EQ(1u, m.entries.size());
}

TEST(Manifest, CrLfLineEndsReadAsLineEnds) {
    // A carriage return inside a line is refused as a control character, so the parser has to drop
    // the one before the newline first. Left in place, it would also end up in the release and the
    // mode.
    auto m = parse_manifest("release 6.9.1\r\n[a]\r\nx /opt/x 0644\r\n", "M", nullptr);
    EXPECT_TRUE(m.errors.empty()) << m.errors[0];
    EXPECT_EQ("6.9.1", m.release.value_or(""));
    ASSERT_EQ(1u, m.entries.size());
    EXPECT_EQ(0644u, m.entries[0].mode);
}

TEST(Manifest, AFloodOfBadLinesIsCountedBeyondTheFirstHundred) {
    std::string text = "[a]\n";
    for (int i = 0; i < 300000; ++i) {
        text += "bad\n";
    }
    auto m = parse_manifest(text, "M", nullptr);
    // Only this many messages are stored, however long the manifest is. The rest are just counted,
    // so both numbers together give the 300000 bad lines.
    EXPECT_EQ(backend::kMaxReportedErrors, m.errors.size());
    EXPECT_EQ(300000u - backend::kMaxReportedErrors, m.more_errors);
}

TEST(Manifest, TheReleaseLineComesOnceBeforeTheSections) {
    // None of these texts starts with kHead, because a release line counts as one only before the
    // first section. Each must give a single error, so the good lines around the bad one are still
    // accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"release\n[a]\n", "bad release line (expected release VERSION): release"},
        {"release 1 2\n[a]\n", "bad release line"},
        {"release 1\nrelease 2\n[a]\n", "the release is named twice: release 2"},
        {"x /opt/x 0644\n[a]\n", "entry before the first [section]: x /opt/x 0644"},
    };
    for (const auto& [text, error] : cases) {
        auto m = parse_manifest(text, "M", nullptr);
        ASSERT_EQ(1u, m.errors.size()) << text;
        EXPECT_NE(std::string::npos, m.errors[0].find(error)) << m.errors[0];
    }
}

TEST(Manifest, TheSourceCheckDecidesForFilesOnly) {
    std::vector<std::string> asked;
    // Stands in for the look into the installation tree and notes each source it is asked about.
    // An Error made from an empty text means that the source is accepted.
    auto check = [&](const std::string& source) {
        asked.push_back(source);
        return backend::Error::because(
            source == "gone" ? "gone is not a file of the installation tree T" : "");
    };
    auto m = parse_manifest(kHead + "gone /opt/p/a 0644\nhere /opt/p/b 0644\n", "M", check);
    // The directory entry of kHead has - for its source and is not asked about. The two files are
    // asked about once each, in the order of their lines.
    EXPECT_EQ((std::vector<std::string>{"gone", "here"}), asked);
    ASSERT_EQ(1u, m.errors.size());
    // The parser puts the manifest's name and the line before the text that the check returned.
    EXPECT_EQ("M, line 6: gone is not a file of the installation tree T", m.errors[0]);
    // A refused line does not claim its destination.
    m = parse_manifest(kHead + "gone /opt/p/a 0644\nhere /opt/p/a 0644\n", "M", check);
    // The single error is the one for the missing source. Had the refused line kept its claim on
    // /opt/p/a, the next line would be reported as naming it twice.
    EXPECT_EQ(1u, m.errors.size());
    EXPECT_EQ(2u, m.entries.size());
}

}  // namespace
