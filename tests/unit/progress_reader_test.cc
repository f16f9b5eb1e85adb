// The progress reader against real back-end stand-ins (shell commands), screen mode off, and
// what it reports to its sink.
#include "exec/progress_reader.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>

#include "common/log.h"
#include "exec/progress_sink.h"
#include "exec_fixture.h"
#include "screens/progress_windows.h"

namespace {

// Writes down what the reader reports; watches what a test gives it.
class RecordingSink : public ProgressSink {
  public:
    void phase_started(installAction act) override {
        events.push_back(std::string("start ") + get_action_name(act));
    }
    void progress_moved(int percent) override {
        events.push_back(std::to_string(percent));
        if (on_progress) {
            on_progress(percent);
        }
    }
    void output_ended() override { events.push_back("output ended"); }
    void phase_ended() override { events.push_back("end"); }
    Watch watch() const override { return watching; }
    bool heard(size_t which, short) override {
        ++heard_count[which];
        return false;
    }
    void due() override {
        events.push_back("due");
        watching.due_in_ms = -1;
        if (on_due) {
            on_due();
        }
    }

    std::vector<std::string> events;
    Watch watching;
    int heard_count[2] = {0, 0};
    std::function<void(int)> on_progress;
    std::function<void()> on_due;
};

class ProgressReaderTest : public ExecTest {
  protected:
    // A fresh run as the back-end run sets it up, reporting to sink_.
    progress_data run(int part, int num_parts) {
        progress_data record = {};
        record.part = part;
        record.num_parts = num_parts;
        record.action = ACTION_UPGRADE;
        record.sink = &sink_;
        return record;
    }

    RecordingSink sink_;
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
    };
    // Each row is a run that stops after the lines shown so far.
    const Step steps[] = {
        {0, "Resolving dependencies\\n", 0},
        {0, "Resolving dependencies\\n[ 10%%] Removing old files\\n", 5},
        {0, "Resolving dependencies\\n[ 10%%] Removing old files\\n[100%%] Finished\\n", 50},
        {1, "[ 33%%] Configuring\\n", 66},
        {1, "[ 33%%] Configuring\\n[100%%] Finished\\n", 100},
    };
    for (const auto& step : steps) {
        clear_log();
        progress_data record = run(step.part, 2);
        const std::string cmd = printing(step.output);
        EXPECT_EQ(0, exec_with_progress(cmd.c_str(), &record)) << step.output;
        EXPECT_EQ(step.progress, record.progress) << step.output;
        // Only the status: the back-end's lines are not copied into the log.
        EXPECT_EQ(std::vector<std::string>{"exec_with_progress: " + cmd + " 0\n"}, records());
    }
}

TEST_F(ProgressReaderTest, LinesOfEveryShape) {
    struct Case {
        std::string output;
        std::vector<std::string> moves;  // the percentages reported, in order
    };
    const std::string long_text(4095 - 7, 'a');
    const Case cases[] = {
        {"[ 42%%] Installing\\n", {"42"}},  // a single run shows p unchanged
        {"[100", {"100"}},                  // no newline
        {"[100\\n", {"100"}},
        {"[  7%%] \\n", {"7"}},
        {"[INFO] a tag\\n", {"0"}},
        {"[ 20%%] a\\nnot a progress line\\n", {"20"}},
        {"[0x9]  hex\\n[010]  octal\\n", {"9", "8"}},
        {"[\\n[ 5\\n", {"0", "5"}},  // the line end is no digit
        // 4095 characters come as one piece; the rest of the line is a piece of its own.
        {"[ 12%%] " + long_text + "[ 77%%] tail\\n", {"12", "77"}},
        {"[ 12%%] " + long_text + "no bracket\\n", {"12"}},
        {"[ 12%%] " + long_text + "\\n", {"12"}},  // the newline is a line of its own
    };
    for (const auto& c : cases) {
        sink_.events.clear();
        progress_data record = run(0, 1);
        record.progress = -5;  // not a value any of them gives
        EXPECT_EQ(0, exec_with_progress(printing(c.output).c_str(), &record)) << c.output;
        std::vector<std::string> expected = {"start upgrading"};
        expected.insert(expected.end(), c.moves.begin(), c.moves.end());
        expected.insert(expected.end(), {"output ended", "end"});
        EXPECT_EQ(expected, sink_.events) << c.output.substr(0, 40);
        EXPECT_EQ(std::stoi(c.moves.back()), record.progress) << c.output.substr(0, 40);
    }
}

TEST_F(ProgressReaderTest, ThePhaseStartsWithItsFirstPartAndEndsWithItsLast) {
    struct Case {
        int part, num_parts;
        const char* cmd;
        int result;
        std::string line;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {0,
         2,
         "echo x; echo '[ 10%] a'; echo '[100%] b'",
         0,
         "exec_with_progress: echo x; echo '[ 10%] a'; echo '[100%] b' 0\n",
         {"start upgrading", "5", "50", "output ended"}},
        {1,
         2,
         "echo '[ 50%] c'",
         0,
         "exec_with_progress: echo '[ 50%] c' 0\n",
         {"75", "output ended", "end"}},
        // A failed or killed run ends the phase too: its end is known.
        {0,
         1,
         "echo '[ 50%] half'; exit 3",
         3,
         "exec_with_progress: echo '[ 50%] half'; exit 3 3\n",
         {"start upgrading", "50", "output ended", "end"}},
        {0,
         2,
         "exit 255",
         255,
         "exec_with_progress: exit 255 255\n",
         {"start upgrading", "output ended"}},
        {0,
         1,
         "echo '[ 50%] half'; kill -9 $$",
         -1,
         "command echo '[ 50%] half'; kill -9 $$ got signal 9\n",
         {"start upgrading", "50", "output ended", "end"}},
    };
    for (const auto& c : cases) {
        clear_log();
        sink_.events.clear();
        progress_data record = run(c.part, c.num_parts);
        EXPECT_EQ(c.result, exec_with_progress(c.cmd, &record)) << c.cmd;
        EXPECT_EQ(std::vector<std::string>{c.line}, records()) << c.cmd;
        EXPECT_EQ(c.events, sink_.events) << c.cmd;
    }
}

TEST_F(ProgressReaderTest, FailuresToStartAndToClose) {
    progress_data record = run(0, 1);
    // The log is open from the run's first record on, as in a run.
    write_log("first\n");
    clear_log();
    // The sanitizer's first check of the sink's dynamic type opens a pipe to probe memory;
    // it is made here, while descriptors are free.
    show_progress_data(1, &record);
    sink_.events.clear();
    {
        OneFreeDescriptor exhausted;
        EXPECT_EQ(-1, exec_with_progress("echo '[ 9%] x'", &record));
    }
    EXPECT_EQ(std::vector<std::string>{"Error on popen(echo '[ 9%] x')\n"}, records());
    EXPECT_EQ(std::vector<std::string>{"start upgrading"}, sink_.events);

    clear_log();
    sink_.events.clear();
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &saved));
    int result = exec_with_progress("echo '[ 9%] x'", &record);
    ASSERT_EQ(0, sigaction(SIGCHLD, &saved, nullptr));
    EXPECT_EQ(-1, result);
    EXPECT_EQ(9, record.progress);
    EXPECT_EQ(std::vector<std::string>{"error in pclose(echo '[ 9%] x')\n"}, records());
    // A run whose end is not known leaves the phase open.
    EXPECT_EQ((std::vector<std::string>{"start upgrading", "9", "output ended"}), sink_.events);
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
}

TEST_F(ProgressReaderTest, WhileItWaitsTheSinkHearsWhatItWatchesAndGetsTheTimeItAskedFor) {
    // A descriptor that is gone (its pipe's writer closed) wakes every poll: once the sink has
    // said so it is left out. The back-end stand-in prints its second line only once the sink
    // was given its time, which it asks for after the first line.
    int gone[2];
    ASSERT_EQ(0, pipe(gone));
    (void)close(gone[1]);
    const std::string given = dir_ + "/given";
    sink_.watching.fds[0] = gone[0];
    sink_.on_progress = [&](int percent) {
        if (percent == 10) {
            sink_.watching.due_in_ms = 0;
        }
    };
    sink_.on_due = [&] { std::ofstream(given) << "given\n"; };
    const std::string cmd = "echo '[ 10%] a'; i=0; until [ -e '" + given +
                            "' ] || [ $i -ge 12000 ]; do sleep 0.01; i=$((i+1)); done; "
                            "echo '[ 20%] b'";
    progress_data record = run(0, 1);
    record.action = ACTION_INSTALL;
    EXPECT_EQ(0, exec_with_progress(cmd.c_str(), &record));
    (void)close(gone[0]);
    EXPECT_EQ(
        (std::vector<std::string>{"start installing", "10", "due", "20", "output ended", "end"}),
        sink_.events);
    EXPECT_EQ(1, sink_.heard_count[0]);
    EXPECT_EQ(0, sink_.heard_count[1]);
}

TEST_F(ProgressReaderTest, WithoutASinkOrWithTheUnattendedOneNothingIsShown) {
    // Even in screen mode: neither opens a scale (which would need newt) nor prints anything.
    NoProgressShown no_scale;
    const std::string out_file = dir_ + "/stdout";
    ProgressSink* const sinks[] = {nullptr, &no_scale};
    for (ProgressSink* sink : sinks) {
        progress_data record = run(0, 1);
        record.sink = sink;
        innewt = 1;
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
