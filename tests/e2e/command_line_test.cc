// The command line, the root check and the start of the log, against the real binary.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/sandbox.h"

namespace {

using sandbox::RunOptions;
using sandbox::Sandbox;

// Three of the lines end in a blank before the newline. The comparison with the program's output
// is exact, so these blanks must stay.
const std::string kUsage =
    "Tembrel Ferrant for Containers installer 6.9.23869.1147245\n"
    "Usage: install [OPTION]\n"
    "       -i,--install                automatic (unattended) installation or upgrade \n"
    "       -r,--remove                 automatic (unattended) removal \n"
    "       -f,--force                  forced removing mode: skip errors and try to do as much "
    "as possible \n"
    "       -h,--help                   display this help text\n"
    "       -v,--version                report version\n";
// Says installation where the first line of the usage text says installer, so the two cannot share
// one string.
const std::string kVersion = "Tembrel Ferrant for Containers installation 6.9.23869.1147245\n";
const std::string kCheckWithInstall =
    "{prog}: --check cannot be combined with --install: --check alone checks an installation or "
    "upgrade.\n";

class CommandLineTest : public sandbox::SandboxTest {
  protected:
    // A skip or a fatal failure in the base class returns only from its own SetUp, so it has to be
    // asked for here before the box is used. The box is renewed first because the program's path
    // is taken from it.
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        renew_box();
        prog_ = box().tree() + "/bin/install";
    }
    // The path of the binary in the current box, which the program puts before its messages.
    std::string prog_;
};

struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // with {prog} for the program name
};

TEST_F(CommandLineTest, AnswersAndErrorsAreExactAndWriteNoLog) {
    // The first of -v and -h decides, but a clash of modes is reported even when -v is also given.
    // An unknown or incomplete argument is followed by the usage text, a clash by its one sentence
    // alone.
    const std::vector<Case> cases = {
        {{"-h"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"-v"}, 0, kVersion},
        {{"-v", "-h"}, 0, kVersion},
        {{"-x"}, 2, "{prog}: bad argument -x: unknown option\n" + kUsage},
        {{"--log-path"}, 2, "{prog}: bad argument --log-path: missing argument\n" + kUsage},
        {{"-i", "word"}, 2, "{prog}: bad argument word\n" + kUsage},
        {{"-i", "-r"},
         2,
         "{prog}: unattended installing and unattended removal cannot be performed "
         "simultaneosly.\n"},
        {{"-i", "-r", "-v"},
         2,
         "{prog}: unattended installing and unattended removal cannot be performed "
         "simultaneosly.\n"},
        {{"--check", "-i"}, 2, kCheckWithInstall},
        {{"--install", "--check", "-v"}, 2, kCheckWithInstall},
        {{"--result-file"}, 2, "{prog}: bad argument --result-file: missing argument\n" + kUsage},
        {{"--check", "word"}, 2, "{prog}: bad argument word\n" + kUsage},
    };
    for (const auto& c : cases) {
        // An ordinary user gets the same answers as root, so the arguments must be judged before
        // the check for root.
        for (bool as_nobody : {false, true}) {
            RunOptions options;
            options.as_nobody = as_nobody;
            auto result = box().run(c.args, options);
            std::string expected = c.err;
            // Only the first {prog}, 6 characters long, is replaced; no expected text holds more
            // than one, and some hold none.
            if (auto at = expected.find("{prog}"); at != std::string::npos) {
                expected.replace(at, 6, prog_);
            }
            SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") +
                         (as_nobody ? " as nobody" : " as root"));
            EXPECT_EQ(c.status, result.status);
            EXPECT_EQ(expected, result.err);
            // Even the help and the version, which end with status 0, go to standard error.
            EXPECT_EQ("", result.out);
        }
    }
    // All 26 runs, 13 cases as each of two users, shared this box, so none of them may have
    // written a record.
    EXPECT_EQ("", box().log());
}

// From a terminal the usage text is the same seven lines; the options added since are in the
// manual page only.
TEST_F(CommandLineTest, UsageInATerminalIsTheSevenLinesAlone) {
    sandbox::RunOptions options;
    options.keep_pane = true;
    // The longest line of the usage text takes more than 100 columns. In a terminal of 80 it would
    // wrap and no longer match line by line.
    sandbox::Screen screen(box(), {"--help"}, 132, 24, options);
    EXPECT_EQ(0, screen.wait_exit());
    std::string shot = screen.capture();
    // The pane's lines, without the blanks that pad them to its width.
    std::string lines;
    size_t start = 0;
    while (start < shot.size()) {
        size_t end = shot.find('\n', start);
        // The last line of the capture may lack a newline; it then runs to the end of the text.
        end = end == std::string::npos ? shot.size() : end;
        std::string line = shot.substr(start, end - start);
        // For a line of blanks alone the search gives npos, and adding 1 makes that 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines += line + "\n";
        start = end + 1;
    }
    std::string expected;
    // Trims the expected text in the same way, since a blank at a line's end cannot be told from
    // the padding of the pane. Each line of kUsage ends in a newline, so the search finds one
    // every time.
    for (size_t at = 0; at < kUsage.size();) {
        size_t end = kUsage.find('\n', at);
        std::string line = kUsage.substr(at, end - at);
        line.erase(line.find_last_not_of(' ') + 1);  // the blank before some line ends
        expected += line + "\n";
        at = end + 1;
    }
    // The usage text must begin at the very top of the pane; what comes below it is left open.
    EXPECT_EQ(0u, lines.find(expected)) << lines;
    for (const char* option : {"--log-path", "--check", "--result-file"}) {
        EXPECT_EQ(std::string::npos, lines.find(option)) << lines;
    }
}

TEST_F(CommandLineTest, NonRootIsRefusedWithExitRecordWhenTheLogIsWritable) {
    RunOptions nobody;
    nobody.as_nobody = true;
    auto refused = box().run({"-i"}, nobody);
    EXPECT_EQ(2, refused.status);
    EXPECT_EQ(prog_ + " can be run only as root\n", refused.err);
    EXPECT_EQ("", box().log());  // /var/log is not writable for nobody

    const std::string log = box().dir() + "/nobody.log";
    // 65534 is the user id of nobody on common Linux systems. Owning the file lets that user write
    // to it although the directory is not theirs.
    ASSERT_EQ(0, system(("touch " + log + " && chown 65534 " + log).c_str()));
    const std::string writable = box().dir() + "/nobody";
    // The mode given with -m is not reduced by the umask, so nobody can create files in this
    // directory.
    ASSERT_EQ(0, system(("mkdir -m 0777 " + writable).c_str()));
    refused = box().run({"-i", "--log-path", log, "--result-file", writable + "/r.json"}, nobody);
    EXPECT_EQ(2, refused.status);
    // Its exit record alone.
    const std::string text = sandbox::read_file(log);
    // The pattern has to match the whole file, so a start line or a second record would fail it.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}: Exiting with code 2\n)")))
        << text;
}

TEST_F(CommandLineTest, StartLineAndUnattendedLineOpenTheLog) {
    box().remove_tree_path("installer-cli");  // the run stops at the first check
    // This and the time taken after the runs enclose the moments that the stamps may name.
    const time_t before = time(nullptr);
    // Both options are expected to log the same mode line, though one installs and the other
    // removes.
    for (const char* option : {"-i", "--remove"}) {
        auto result = box().run({option});
        EXPECT_EQ(1, result.status) << result.err;
    }
    const time_t after = time(nullptr);
    const std::string log = box().log();
    // The timestamp and ": " stand alone on a line, then an empty line, then the text.
    std::regex start(
        R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}): \n\nTembrel Ferrant for Containers 6\.9\.23869\.1147245 Installer started\.\n(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}): Unattended install mode\.\n)");
    // The pattern's two groups catch the stamp of the start line and that of the mode line, which
    // are checked one by one below.
    EXPECT_TRUE(std::regex_search(log, start)) << log;
    // Two runs, both kept.
    EXPECT_EQ(2u, std::distance(std::sregex_iterator(log.begin(), log.end(), start),
                                std::sregex_iterator()));
    // Each stamp names the moment of its run (year, month, day in that order, and the offset).
    for (auto it = std::sregex_iterator(log.begin(), log.end(), start);
         it != std::sregex_iterator(); ++it) {
        for (int group : {1, 2}) {
            auto moment = sandbox::stamp_time((*it)[group].str());
            // A stamp that cannot be read ends the test here, before the empty value would be
            // dereferenced.
            ASSERT_TRUE(moment.has_value()) << (*it)[group].str();
            // Stamps hold whole seconds, so one second is allowed on either side.
            EXPECT_LE(before - 1, *moment) << (*it)[group].str();
            EXPECT_GE(after + 1, *moment) << (*it)[group].str();
        }
    }
}

// Whatever the host's /run holds, the mode record comes right after the start line; what the
// run did there (a console level a killed run left lowered, put back) is told after it.
TEST_F(CommandLineTest, TheModeRecordFollowsTheStartLineWhateverRunHolds) {
    struct RunState {
        const char* name;
        std::string prepare;  // shell, with {run} for the sandbox's /run
        std::string after;    // the record expected after the mode record, or empty
    };
    // The doubled backslash leaves \n for the shell's printf to turn into a line end. The two kept
    // levels differ, so the record must show what was in the file and not a fixed text.
    const std::vector<RunState> cases = {
        {"no /run/lock", "rm -rf {run}/lock", ""},
        {"a kept console level", "printf '7 4 1 7\\n' >{run}/tembrel-frt-agent.console-level",
         ": Console printk level of an interrupted run restored: 7 4 1 7\n"},
        {"neither, and no /run/lock",
         "rm -rf {run}/lock && printf '6 4 1 7\\n' >{run}/tembrel-frt-agent.console-level",
         ": Console printk level of an interrupted run restored: 6 4 1 7\n"},
    };
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})";
    for (const auto& c : cases) {
        for (const char* option : {"-i", "-r"}) {
            SCOPED_TRACE(std::string(c.name) + " " + option);
            // Each pass gets a new box, so neither the log nor the contents of /run carry over
            // from the run before.
            Sandbox& box = renew_box();
            box.remove_tree_path("installer-cli");  // the run stops at the first check
            std::string prepare = "mkdir -p {run} && " + c.prepare;
            // Replaces every {run}, 5 characters long, as some commands hold it twice. The loop
            // ends when a search finds none.
            for (size_t at; (at = prepare.find("{run}")) != std::string::npos;) {
                prepare.replace(at, 5, box.dir() + "/run");
            }
            ASSERT_EQ(0, system(prepare.c_str()));
            EXPECT_EQ(1, box.run({option}).status);
            const std::string log = box.log();
            EXPECT_TRUE(std::regex_search(
                log,
                std::regex(stamp +
                           R"(: \n\nTembrel Ferrant for Containers [0-9.]+ Installer started\.\n)" +
                           stamp + R"(: Unattended install mode\.\n)")))
                << log;
            const size_t mode = log.find(": Unattended install mode.\n");
            if (!c.after.empty()) {
                // The search begins at the mode record, so a record of the restored level written
                // before it would not be found.
                EXPECT_NE(std::string::npos, log.find(c.after, mode)) << log;
            }
            // Holds also for the cases where /run/lock was taken away: nothing about creating
            // something may appear in the log.
            EXPECT_EQ(std::string::npos, log.find("Created")) << log;
        }
    }
}

TEST_F(CommandLineTest, LogPathMovesEveryRecord) {
    box().remove_tree_path("installer-cli");
    const std::string log = box().dir() + "/elsewhere.log";
    auto result = box().run({"-i", "--log-path", log});
    EXPECT_EQ(1, result.status);
    // The usual log stays empty, so not even the start line is written there before the option
    // takes effect.
    EXPECT_EQ("", box().log());
    const std::string text = sandbox::read_file(log);
    EXPECT_NE(std::string::npos, text.find("Installer started.\n"));
    EXPECT_NE(std::string::npos, text.find(": Exiting with code 1\n"));
}

TEST_F(CommandLineTest, WithoutATerminalAnInteractiveRunEndsAndSuggestsUnattendedMode) {
    // The same four levels must stand after the run, so a run that ends early may not leave the
    // console level changed.
    box().set_printk("4\t4\t1\t7\n");
    auto result = box().run({});
    EXPECT_EQ(1, result.status);
    // The advice goes to standard error and names both unattended options.
    EXPECT_NE(std::string::npos, result.err.find("--install or --remove")) << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("4 4 1 7\n", box().printk());
    // A run that could not start its dialogue still closes its log with the exit record.
    EXPECT_NE(std::string::npos, box().log().find(": Exiting with code 1\n"));
}

}  // namespace
