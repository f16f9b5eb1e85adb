// What the log tells of a run: every question with its answer and who gave it, the action, the
// release before the run; nothing after the last back-end run of a complete run, and nothing
// but the exit record after what ended an early one; every record on a line of its own; and,
// unattended, standard output before standard error.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/flow_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace flow;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

// These three endings say who gave an answer. Each ends in a line feed, so a match also proves
// that nothing follows it in the record.
const std::string kDefault = " (the default of an unattended run)\n";
const std::string kUser = " (given by the user)\n";
const std::string kCommandLine = " (given on the command line)\n";
// A date, a time and a numeric zone offset without a colon. Only the count of digits is checked,
// not their ranges.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})";

// The log's last record, from its timestamp on.
std::string last_record(const std::string& log) {
    // The regex needs a name of its own: the iterator keeps a pointer to it, so a temporary would
    // be gone before the first step.
    const std::regex stamp(kStamp + ": ");
    size_t last = std::string::npos;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), stamp);
         it != std::sregex_iterator(); ++it) {
        // For later matches too, the position counts from the start of the log, not from the
        // previous match, so it can go straight to substr.
        last = static_cast<size_t>(it->position());
    }
    // A log without any timestamp gives an empty string, which then fails the caller's match
    // instead of passing unseen.
    return last == std::string::npos ? "" : log.substr(last);
}

// A complete run logs nothing after its last back-end run.
void expect_ends_with_backend_run(const std::string& log) {
    // The whole last record must match, and a dot does not match a line feed. So a later stamped
    // record, an extra unstamped line or a back-end status other than 0 each fail here.
    EXPECT_TRUE(std::regex_match(
        last_record(log), std::regex(kStamp + R"(: exec_with_progress: \./installer-cli .* 0\n)")))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Run ended")) << log;
}

// Builds the record from the colon after its timestamp on, for example `: Answer to "welcome":
// Next (given by the user)` and a line feed.
std::string answer(const std::string& question, const std::string& given, const std::string& who) {
    return ": Answer to \"" + question + "\": " + given + who;
}

class LogRecordsTest : public sandbox::SandboxTest {};

// Install and upgrade both pass -i and differ only in the marker. An action that follows from -i
// or -r is logged as given on the command line, the other answers as defaults.
TEST_F(LogRecordsTest, AnUnattendedRunLogsTheDefaultsItTookAndNothingAfterItsWork) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool installed;
        // Fragments expected in this order; other records may stand between them.
        std::vector<std::string> records;
    };
    const std::string started = " Installer started.\n";
    const std::vector<Case> cases = {
        {"install",
         {"-i"},
         false,
         {started, ": Unattended install mode.\n",
          ": Release installed before the run: none; this medium's release: 6.9.23869.1147245\n",
          answer("welcome", "Next", kDefault), answer("licence agreement", "Accept", kDefault),
          answer("SELinux detected", "Next", kDefault), ": Action: install\n",
          answer("component installation", "Next", kDefault),
          answer("another package manager is running", "Retry", kDefault)}},
        {"upgrade",
         {"-i"},
         true,
         {": Release installed before the run: 6.9.1;", answer("welcome", "Next", kDefault),
          answer("action", "Upgrade", kCommandLine),
          answer("licence agreement", "Accept", kDefault), ": Action: upgrade\n"}},
        {"removal",
         {"-r"},
         true,
         {answer("welcome", "Next", kDefault), answer("action", "Remove", kCommandLine),
          ": Action: remove\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        // Status 0 is what brings up the SELinux question, so that its answer is there to be
        // logged.
        box.rc("check_selinux.sh", 0);
        packages_to_install(box);
        // Status 123 leads to the question about another package manager, answered with Retry. The
        // run must still end with 0, so the second try has to succeed.
        box.rc("pm.sh--install", 123, 1);
        box.script("installer-cli", kKeepsMarker);
        if (c.installed) {
            // The release logged as installed before the run comes from this marker. The semicolon
            // after 6.9.1 in the expected record keeps a longer number such as 6.9.10 from
            // matching.
            box.install_marker("release 6.9.1\n[program]\n");
        }
        auto result = box.run(c.args);
        EXPECT_EQ(0, result.status) << result.err;
        const std::string log = box.log();
        EXPECT_TRUE(in_order(log, c.records));
        expect_ends_with_backend_run(log);
        EXPECT_EQ(std::string::npos, log.find("--verify")) << log;
        // A removal shows no licence, so the word may not occur at all. The check hangs on the
        // case's name: renaming the case would silently drop it.
        if (std::string(c.name) == "removal") {
            EXPECT_EQ(std::string::npos, log.find("licence")) << log;
        }
    }
}

TEST_F(LogRecordsTest, AScreenRunLogsTheUsersAnswers) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.install_marker("release 6.9.1\n");
    box.rc("check_selinux.sh", 0);
    packages_to_install(box);
    box.rc("pm.sh--install", 123, 1);
    box.script("installer-cli", kKeepsMarker);
    Screen screen(box, {});
    at(screen, kWelcome, {"Enter"});
    at(screen, kActions, {"Enter"});
    // Enter alone would decline the licence; BTab first moves to Accept.
    at(screen, "Sample licence text.", {"BTab", "Enter"});
    at(screen, "SELinux detected. It can block", {"Enter"});
    at(screen, kQuestion, {"Enter"});
    at(screen, "Failed to install required packages because another", {"Enter"});
    at(screen, kNoticeTitle, {"Enter"});
    at(screen, kUpgradeTitle, {"Enter"});
    // The log is read only after the exit, when the last records are in it.
    EXPECT_EQ(0, screen.wait_exit());
    const std::string log = box.log();
    EXPECT_TRUE(in_order(log, {answer("welcome", "Next", kUser), answer("action", "Upgrade", kUser),
                               answer("licence agreement", "Accept", kUser),
                               answer("SELinux detected", "Next", kUser), ": Action: upgrade\n",
                               answer("component installation", "Next", kUser),
                               answer("another package manager is running", "Retry", kUser)}));
    expect_ends_with_backend_run(log);
}

// Each early end of a screen run: the answer that ended it, then the exit record alone.
TEST_F(LogRecordsTest, AScreenRunThatEndsEarlySaysWhoEndedItAndHow) {
    struct Case {
        const char* name;
        bool installed;
        std::function<void(const Screen&)> drive;
        // The last entry must be the answer that ended the run, since the check below starts from
        // records.back().
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"cancel at the welcome",
         false,
         [](const Screen& screen) {
             at(screen, kWelcome, {"Tab", "Enter"});
             at(screen, kConfirm, {"Tab", "Enter"});
         },
         {answer("welcome", "Cancel", kUser)}},
        {"cancel at the action list",
         true,
         [](const Screen& screen) {
             // The action list appears only with a product installed, hence the marker in this
             // case. Two Tabs lead from the list past the first button to Cancel.
             at(screen, kWelcome, {"Enter"});
             at(screen, kActions, {"Tab", "Tab", "Enter"});
             at(screen, kConfirm, {"Tab", "Enter"});
         },
         {answer("action", "Cancel", kUser)}},
        {"decline",
         false,
         [](const Screen& screen) {
             at(screen, kWelcome, {"Enter"});
             // Declining ends the run at once, without the confirmation that both cancels go
             // through.
             at(screen, "Sample licence text.", {"Enter"});
         },
         {answer("licence agreement", "Decline", kUser)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        if (c.installed) {
            box.install_marker();
        }
        Screen screen(box, {});
        c.drive(screen);
        // An end chosen by the user gives 10, unlike the 1 of a failed run.
        EXPECT_EQ(10, screen.wait_exit());
        const std::string log = box.log();
        EXPECT_TRUE(in_order(log, c.records));
        const std::string& ended_by = c.records.back();
        const size_t after = log.rfind(ended_by);
        // This has to stop the test: npos plus the length would wrap round to a small offset, and
        // the match would run on the wrong text.
        ASSERT_NE(std::string::npos, after) << log;
        // The whole rest of the log must be this one record, so anything logged before or after it
        // fails.
        EXPECT_TRUE(std::regex_match(log.substr(after + ended_by.size()),
                                     std::regex(kStamp + ": Exiting with code 10\n")))
            << log;
    }
}

// Command output without a final line feed gets one in the log: every record, and nothing
// else, begins with a timestamp at the start of a line.
TEST_F(LogRecordsTest, EveryRecordStartsOnALineOfItsOwn) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.out("check_selinux.sh", "no final line end");
    // The inner line feed makes one record of two lines; the second line carries no timestamp.
    box.out("pm.sh--check", "m libfoo\no libopt");
    box.out("pm.sh--install", "o libopt");
    auto result = box.run({"-i"});
    EXPECT_EQ(0, result.status) << result.err;
    const std::string log = box.log();
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}: )");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), stamp);
         it != std::sregex_iterator(); ++it) {
        const size_t at = static_cast<size_t>(it->position());
        // The test for 0 comes first, because at - 1 would wrap for a record at the very start. On
        // failure the message shows up to 80 characters before the stamp.
        EXPECT_TRUE(at == 0 || log[at - 1] == '\n') << log.substr(at > 80 ? at - 80 : 0, 160);
    }
    // A command's output is logged before the execCmd record of that command.
    EXPECT_TRUE(in_order(log, {": no final line end\n", ": execCmd: ./installer/check_selinux.sh",
                               ": m libfoo\no libopt\n", ": execCmd: ./installer/pm.sh --check",
                               ": o libopt\n", ": execCmd: ./installer/pm.sh --install"}));
}

// Unattended, what goes to standard output comes before what goes to standard error, also
// when both are one file: the notices are not held back while a child or a fatal message
// writes to standard error.
TEST_F(LogRecordsTest, UnattendedStandardOutputComesBeforeStandardError) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.err("pm.sh--check", "pm.sh: a complaint of its own\n");
    box.rc("installer-cli", 1);
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    // The installer's path becomes $0 of the shell, and exec makes the installer's status the
    // result. With both streams joined, result.out holds the text in the order it was written.
    auto result = box.run({"-c", "exec \"$0\" -i 2>&1", box.tree() + "/bin/install"}, options);
    EXPECT_EQ(1, result.status);
    // Standard output that is no terminal is normally held in a buffer, so without a flush before
    // the child starts, the waiting line would come after the complaint.
    EXPECT_EQ(kWaitInstall + "pm.sh: a complaint of its own\n" +
                  "Error during configuration Tembrel Ferrant for Containers. Look at " + kLog +
                  " for more information.\n",
              result.out);
}

}  // namespace
