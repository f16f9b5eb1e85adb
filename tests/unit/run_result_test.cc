// The result file: its text, and how it replaces the file it names.
#include "common/run_result.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "scratch_dir.h"

namespace {

// Compares the JSON text made from a run's report with the text expected, and tests how
// write_file_atomically puts a new file in the place of an old one. This function gives a report
// with every value filled in; the JSON tests use it whole or clear parts of it, so a value changed
// here has to change in the expected texts too. The file tests work in a scratch directory and
// look at its whole listing, where a temporary file left behind would show.
RunReport full_report() {
    RunReport report;
    report.product = "Tembrel Ferrant for Containers";
    report.version = "6.9.2";
    report.action = "check";
    report.outcome = "refused";
    report.exit_status = 1;
    report.installed_before = "6.9.1";
    report.installed_after = "6.9.1";
    report.reason = "Installation can not be continued.\nThe \"kernel\"";
    report.optional_packages_missing = {"rsync", "qemu-img"};
    report.log = "/var/log/tembrel-frt-agent.log";
    report.has_checks = true;
    report.checks = {{"back-end", "ok", "installer-cli is there"}, {"kernel", "fail", "too old"}};
    report.log_error =
        "cannot write the log /var/log/tembrel-frt-agent.log: No space left on device";
    report.backend_exit_status = 137;
    report.backend_errors = {"installer-cli: error: a", "installer-cli: error: \"b\""};
    return report;
}

TEST(ResultJson, OneObjectWithEveryMemberInItsPlace) {
    // The reason holds a real newline and real quotes, which JSON does not allow bare inside a
    // string, so the text has them escaped. Members are compared with their order, indentation and
    // line breaks.
    EXPECT_EQ(
        "{\n"
        "  \"product\": \"Tembrel Ferrant for Containers\",\n"
        "  \"version\": \"6.9.2\",\n"
        "  \"action\": \"check\",\n"
        "  \"outcome\": \"refused\",\n"
        "  \"exit_status\": 1,\n"
        "  \"installed_before\": \"6.9.1\",\n"
        "  \"installed_after\": \"6.9.1\",\n"
        "  \"reason\": \"Installation can not be continued.\\nThe \\\"kernel\\\"\",\n"
        "  \"optional_packages_missing\": [\"rsync\", \"qemu-img\"],\n"
        "  \"log\": \"/var/log/tembrel-frt-agent.log\",\n"
        "  \"log_error\": \"cannot write the log /var/log/tembrel-frt-agent.log: No space left on "
        "device\",\n"
        "  \"checks\": [\n"
        "    {\"name\": \"back-end\", \"status\": \"ok\", \"detail\": \"installer-cli is "
        "there\"},\n"
        "    {\"name\": \"kernel\", \"status\": \"fail\", \"detail\": \"too old\"}\n"
        "  ],\n"
        "  \"backend_exit_status\": 137,\n"
        "  \"backend_errors\": [\n"
        "    \"installer-cli: error: a\",\n"
        "    \"installer-cli: error: \\\"b\\\"\"\n"
        "  ]\n"
        "}\n",
        result_json(full_report()));
}

TEST(ResultJson, NullsEmptyArraysAndNoChecksOutsideTheCheck) {
    RunReport report = full_report();
    report.action = "install";
    report.outcome = "cancelled";
    report.exit_status = 10;
    report.installed_before.reset();
    report.installed_after.reset();
    report.reason.reset();
    report.optional_packages_missing.clear();
    report.log_error.reset();
    // The two rows stay in report.checks: the flag alone has to keep the member out.
    report.has_checks = false;
    report.backend_exit_status.reset();
    report.backend_errors.clear();
    const std::string json = result_json(report);
    // One search across several members also fixes their order and that nothing stands between
    // them.
    EXPECT_NE(std::string::npos,
              json.find("  \"installed_before\": null,\n  \"installed_after\": null,\n  "
                        "\"reason\": null,\n  \"optional_packages_missing\": [],\n"))
        << json;
    EXPECT_NE(std::string::npos,
              json.find("  \"log_error\": null,\n  \"backend_exit_status\": null,\n  "
                        "\"backend_errors\": []\n}\n"))
        << json;
    EXPECT_EQ(std::string::npos, json.find("checks")) << json;
    // The opposite case: with the flag set, a list without rows is still written, as [].
    report.has_checks = true;
    report.checks.clear();
    EXPECT_NE(std::string::npos, result_json(report).find("\"checks\": [],\n  \"backend_exit"));
}

// The pieces are the whole text around the three values.
TEST(ResultJson, ThePiecesAroundStatusAfterAndReasonMakeTheWholeText) {
    const RunReport report = full_report();
    auto pieces = result_json_pieces(report);
    // The gaps take finished JSON text, so the strings come with their quotes and escapes already
    // in place and the number without.
    EXPECT_EQ(result_json(report),
              pieces[0] + "1" + pieces[1] + "\"6.9.1\"" + pieces[2] +
                  "\"Installation can not be continued.\\nThe \\\"kernel\\\"\"" + pieces[3]);
}

// An empty optional is what result_json writes as null, so "not installed" stays apart from
// "installed, but the release is not known".
TEST(ReleaseValue, NullNotInstalledUnknownWithoutALine) {
    EXPECT_EQ(std::nullopt, release_value({false, ""}));
    EXPECT_EQ("unknown", release_value({true, ""}));
    EXPECT_EQ("6.9.1", release_value({true, "6.9.1"}));
}

class AtomicFileTest : public ScratchDirTest {
  protected:
    // The names in the directory, sorted.
    std::string listing() const {
        std::string out;
        // -A also shows names that begin with a dot, so a hidden temporary file cannot be missed.
        FILE* ls = popen(("ls -A '" + dir_ + "'").c_str(), "r");
        char line[512];
        while (ls != nullptr && fgets(line, sizeof line, ls) != nullptr) {
            out += line;
        }
        // If popen failed the result is an empty string, which none of the expected listings
        // equals.
        if (ls != nullptr) {
            (void)pclose(ls);
        }
        return out;
    }
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const std::string path = dir_ + "/result.json";
    // Longer than the new text on purpose: writing over it without cutting it off would leave a
    // tail behind the "{}".
    std::ofstream(path) << "an older and much longer result\n";
    EXPECT_EQ(0, write_file_atomically(path.c_str(), "{}\n"));
    EXPECT_EQ("{}\n", read_file(path));
    EXPECT_EQ("result.json\n", listing());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The mask keeps the set-id and sticky bits in the comparison. A temporary file made by
    // mkstemp starts as 0600, which would keep other users from reading the result.
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST_F(AtomicFileTest, AFileThatCannotBeWrittenGivesTheErrorAndLeavesNothing) {
    // The folder is not made on the way; the caller gets the errno value as the result.
    EXPECT_EQ(ENOENT, write_file_atomically((dir_ + "/missing/result.json").c_str(), "{}\n"));
    ASSERT_EQ(0, mkdir((dir_ + "/result.json").c_str(), 0755));
    // A directory in the way: the rename fails and the temporary file goes.
    EXPECT_NE(0, write_file_atomically((dir_ + "/result.json").c_str(), "{}\n"));
    EXPECT_EQ("result.json\n", listing());
}

// The writer takes a name no one can foresee: folders and links planted at the names a process
// id would give stay as they are, and so does what they point at.
TEST_F(AtomicFileTest, TheWriterTakesANameNobodyCouldPlantFirst) {
    const std::string path = dir_ + "/result.json";
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep me\n";
    // The test and the writer run in the same process, so these are the very names a process id
    // would lead to.
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(0, mkdir((dir_ + "/.result.json." + pid + ".signal").c_str(), 0755));
    // Opening this name for writing would follow the link and overwrite the victim.
    ASSERT_EQ(0, symlink(victim.c_str(), (dir_ + "/.result.json." + pid).c_str()));
    std::ofstream(path) << "{\"outcome\": \"completed\"}\n";
    EXPECT_EQ(0, write_file_atomically(path.c_str(), "{\"a\": 1}\n"));
    EXPECT_EQ("{\"a\": 1}\n", read_file(path));
    EXPECT_EQ("keep me\n", read_file(victim));
    // Both planted names are still there and no fifth name has come. The order is that of bytes,
    // where a dot comes before the letters.
    EXPECT_EQ(".result.json." + pid + "\n.result.json." + pid + ".signal\nresult.json\nvictim\n",
              listing());
}

}  // namespace
