// The progress reader against real back-end stand-ins (shell commands), screen mode off.
#include "exec/progress_reader.h"

#include <signal.h>
#include <sys/time.h>

#include "common/log.h"
#include "exec_fixture.h"
#include "screens/progress_windows.h"

namespace {

class ProgressReaderTest : public ExecTest {
  protected:
    // A fresh run as the back-end run sets it up.
    progress_data run(int part, int num_parts) {
        progress_data record = {};
        record.part = part;
        record.num_parts = num_parts;
        record.action = ACTION_UPGRADE;
        return record;
    }
};

// A command that prints `text` as it is (printf's own escapes aside).
std::string printing(const std::string& text) {
    return "printf '" + text + "'";
}

TEST_F(ProgressReaderTest, TheUpgradeExampleClimbsOnceAcrossBothParts) {
    struct Step {
        int part;
        std::string output;
        int progress;
        std::string message;
    };
    // Each row is a run that stops after the lines shown so far.
    const Step steps[] = {
        {0, "Resolving dependencies\\n", 0, ""},
        {0, "Resolving dependencies\\n[ 10%%] Removing old files\\n", 5, "Removing old files "},
        {0, "Resolving dependencies\\n[ 10%%] Removing old files\\n[100%%] Finished\\n", 50,
         "Finished "},
        {1, "[ 33%%] Configuring\\n", 66, "Configuring "},
        {1, "[ 33%%] Configuring\\n[100%%] Finished\\n", 100, "Finished "},
    };
    for (const auto& step : steps) {
        clear_log();
        progress_data record = run(step.part, 2);
        const std::string cmd = printing(step.output);
        EXPECT_EQ(0, exec_with_progress(cmd.c_str(), &record)) << step.output;
        EXPECT_EQ(step.progress, record.progress) << step.output;
        EXPECT_EQ(step.message, record.message) << step.output;
        // Only the status: the back-end's lines are not copied into the log.
        EXPECT_EQ(std::vector<std::string>{"exec_with_progress: " + cmd + " 0\n"}, records());
    }
}

TEST_F(ProgressReaderTest, LinesOfEveryShape) {
    struct Case {
        std::string output;
        int progress;
        std::string message;
    };
    const std::string long_text(4095 - 7, 'a');
    const Case cases[] = {
        {"[ 42%%] Installing\\n", 42, "Installing "},  // a single run shows p unchanged
        {"[100", 100, ""},                             // no newline, no step text
        {"[100\\n", 100, ""},
        {"[  7%%] \\n", 7, " "},  // eight characters: the blank alone
        {"[INFO] a tag\\n", 0, "a tag "},
        {"[ 20%%] a\\nnot a progress line\\n", 20, "a "},
        {"[0x9]  hex\\n[010]  octal\\n", 8, "octal "},
        {"[ 55%%]  x\\n", 55, " x "},  // the step text starts at column 8, whatever is there
        // 4095 characters come as one piece; the rest of the line is a piece of its own.
        {"[ 12%%] " + long_text + "[ 77%%] tail\\n", 77, "tail "},
        {"[ 12%%] " + long_text + "no bracket\\n", 12, long_text},
        {"[ 12%%] " + long_text + "\\n", 12, long_text},  // the newline is a line of its own
        {"[ 12%%] " + long_text.substr(1) + "\\n", 12, long_text.substr(1) + " "},
    };
    for (const auto& c : cases) {
        progress_data record = run(0, 1);
        record.progress = -5;  // not a value any of them gives
        EXPECT_EQ(0, exec_with_progress(printing(c.output).c_str(), &record)) << c.output;
        EXPECT_EQ(c.progress, record.progress) << c.output;
        EXPECT_EQ(c.message, record.message) << c.output.substr(0, 40);
    }
}

TEST_F(ProgressReaderTest, ExitCodesAndSignals) {
    struct Case {
        const char* cmd;
        int result;
        std::string line;
    };
    const Case cases[] = {
        {"echo '[ 50%] half'; exit 3", 3, "exec_with_progress: echo '[ 50%] half'; exit 3 3\n"},
        {"exit 255", 255, "exec_with_progress: exit 255 255\n"},
        {"echo '[ 50%] half'; kill -9 $$", -1,
         "command echo '[ 50%] half'; kill -9 $$ got signal 9\n"},
    };
    for (const auto& c : cases) {
        clear_log();
        progress_data record = run(0, 2);
        EXPECT_EQ(c.result, exec_with_progress(c.cmd, &record)) << c.cmd;
        EXPECT_EQ(std::vector<std::string>{c.line}, records()) << c.cmd;
    }
}

TEST_F(ProgressReaderTest, FailuresToStartAndToClose) {
    progress_data record = run(0, 1);
    // The log is open from the run's first record on, as in a run.
    write_log("first\n");
    clear_log();
    {
        OneFreeDescriptor exhausted;
        EXPECT_EQ(-1, exec_with_progress("echo '[ 9%] x'", &record));
    }
    EXPECT_EQ(std::vector<std::string>{"Error on popen(echo '[ 9%] x')\n"}, records());

    clear_log();
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &saved));
    int result = exec_with_progress("echo '[ 9%] x'", &record);
    ASSERT_EQ(0, sigaction(SIGCHLD, &saved, nullptr));
    EXPECT_EQ(-1, result);
    EXPECT_EQ(9, record.progress);
    EXPECT_EQ(std::vector<std::string>{"error in pclose(echo '[ 9%] x')\n"}, records());
}

TEST_F(ProgressReaderTest, InterruptedReadsAreReadAgain) {
    struct sigaction alarm = {}, saved = {};
    alarm.sa_handler = [](int) {};
    ASSERT_EQ(0, sigaction(SIGALRM, &alarm, &saved));
    struct itimerval every = {{0, 20000}, {0, 20000}}, off = {};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every, nullptr));
    progress_data record = run(0, 1);
    int result = exec_with_progress("sleep 0.3; echo '[ 60%] late'", &record);
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &off, nullptr));
    ASSERT_EQ(0, sigaction(SIGALRM, &saved, nullptr));
    EXPECT_EQ(0, result);
    EXPECT_EQ(60, record.progress);
    EXPECT_STREQ("late ", record.message);
}

TEST_F(ProgressReaderTest, NothingIsShownWithoutScreenOrWindowHandle) {
    // Screen mode with no window handle for the run, then no screen mode with one: neither
    // opens a scale (which would need newt) nor prints anything.
    int dummy_window = 0;
    const std::string out_file = dir_ + "/stdout";
    for (int screen : {1, 0}) {
        progress_data record = run(0, 1);
        record.data = screen ? nullptr : &dummy_window;
        innewt = screen;
        int result;
        {
            RedirectFd out(1, out_file);
            result = exec_with_progress("echo '[ 30%] step'; exit 0", &record);
        }
        innewt = 0;
        EXPECT_EQ(0, result);
        EXPECT_EQ(30, record.progress);
        EXPECT_EQ(nullptr, prepScale);
        EXPECT_EQ("", read_file(out_file));
    }
    show_progress_data(1, nullptr);  // no record: nothing
}

}  // namespace
