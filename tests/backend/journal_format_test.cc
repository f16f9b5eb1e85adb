// The journal's records: each read back as written, a torn last line left out, damage found.
#include "base/journal_format.h"

#include <gtest/gtest.h>

namespace {

using namespace base;

// Kept comes last and no Commit is present, so this journal reads as kept and not committed. The
// highest number, 7, stands before two records numbered 0.
const std::vector<Record> kRecords = {
    {Op::Run, 0, "removal of /m, keeping the sections config", 0},
    {Op::Mkdir, 1, "/opt/p", 0},
    {Op::Chmod, 2, "/opt/q", 01777},
    {Op::Dir, 3, "/opt/r", 0},
    {Op::New, 4, "/opt/p/a", 0},
    {Op::Replace, 5, "/opt/p/b", 0},
    {Op::Remove, 6, "/b", 0},
    {Op::Save, 7, "/etc/c", 0},
    {Op::Rmdir, 0, "/opt/p", 0},
    {Op::Kept, 0, "", 0},
};

std::string text_of(const std::vector<Record>& records) {
    std::string text = journal_header_line();
    for (const auto& r : records) {
        text += format_record(r);
    }
    return text;
}

TEST(JournalFormat, EveryRecordReadsBackAsWritten) {
    auto j = parse_journal(text_of(kRecords));
    ASSERT_FALSE(j.damaged) << j.damage;
    // Stops the test here on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(kRecords.size(), j.records.size());
    for (size_t i = 0; i < kRecords.size(); ++i) {
        EXPECT_EQ(kRecords[i].op, j.records[i].op) << i;
        EXPECT_EQ(kRecords[i].n, j.records[i].n) << i;
        EXPECT_EQ(kRecords[i].path, j.records[i].path) << i;
        EXPECT_EQ(kRecords[i].mode, j.records[i].mode) << i;
    }
    EXPECT_TRUE(j.kept);
    EXPECT_FALSE(j.committed);
    // The records numbered 0 after the seventh do not lower this.
    EXPECT_EQ(7, j.last_n);

    auto more = kRecords;
    // A record after Kept clears the kept state, so the flag speaks for the end of the journal and
    // not for a Kept somewhere in it.
    more.push_back({Op::New, 8, "/x", 0});
    j = parse_journal(text_of(more));
    EXPECT_FALSE(j.kept);
    more.push_back({Op::Commit, 0, "", 0});
    EXPECT_TRUE(parse_journal(text_of(more)).committed);
}

TEST(JournalFormat, ATornLastLineCountsForNothingADamagedOneEarlierStopsEverything) {
    const std::string whole = text_of(kRecords);
    const std::string commit = format_record({Op::Commit, 0, "", 0});
    // The cuts leave from one byte to all but the last, so even a commit record that lacks nothing
    // but its line end must not commit.
    for (size_t cut = 1; cut < commit.size(); ++cut) {
        auto j = parse_journal(whole + commit.substr(0, cut));
        EXPECT_FALSE(j.damaged) << cut;
        EXPECT_FALSE(j.committed) << cut;
        EXPECT_EQ(kRecords.size(), j.records.size()) << cut;
    }
    std::string flipped = whole;
    flipped[flipped.find("/opt/p/a")] = 'X';
    auto j = parse_journal(flipped);
    EXPECT_TRUE(j.damaged);
    EXPECT_NE(std::string::npos, j.damage.find("line 6")) << j.damage;
    EXPECT_TRUE(parse_journal("not a journal\n" + format_record(kRecords[0])).damaged);
    EXPECT_TRUE(parse_journal("").records.empty());
}

TEST(JournalFormat, KeptAndNewFilesLieBesideTheirDestination) {
    EXPECT_EQ("/opt/p/.installer-cli.old.12", kept_path("/opt/p/a", 12));
    EXPECT_EQ("/opt/p/.installer-cli.new.12", temp_path("/opt/p/a", 12));
    // A file directly under / must not give a path that starts with two slashes.
    EXPECT_EQ("/.installer-cli.old.1", kept_path("/a", 1));
}

}  // namespace
