// The command runner against real shell commands: capture, log records, exit statuses, the
// spinner thread and its failures, and the child's standard error in screen mode.
#include "exec/command_runner.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/log.h"
#include "exec/wait_status.h"
#include "exec_fixture.h"
#include "screens/spinner.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// `n` bytes of `c` on standard output, without a newline.
std::string print_bytes(size_t n, char c) {
    return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' " + c;
}

using CommandRunnerTest = ExecTest;

TEST_F(CommandRunnerTest, NoOutputLeavesTheBlockAsItWas) {
    char* mess = nullptr;
    EXPECT_EQ(0, execCmd3("true", &mess, nullptr, nullptr));
    EXPECT_EQ(nullptr, mess);

    mess = strdup("an earlier text");
    char* before = mess;
    EXPECT_EQ(1, execCmd2("false", &mess));
    EXPECT_EQ(before, mess);
    EXPECT_STREQ("an earlier text", mess);
    free(mess);
    EXPECT_EQ((std::vector<std::string>{"execCmd: true [0]\n", "execCmd: false [1]\n"}), records());
}

TEST_F(CommandRunnerTest, OutputIsWrittenFromTheStartOfTheBlockWithItsNewlines) {
    char* mess = strdup("a much longer text from an earlier call");
    EXPECT_EQ(0, execCmd2("printf 'new\\n\\n'", &mess));
    EXPECT_STREQ("new\n\n", mess);
    EXPECT_EQ(0, execCmd2("printf x", &mess));
    EXPECT_STREQ("x", mess);
    free(mess);
}

TEST_F(CommandRunnerTest, LongOutputComesInChunksOfOneLogRecordEach) {
    const std::string cmd = print_bytes(10000, 'a');
    char* mess = nullptr;
    EXPECT_EQ(0, execCmd2(cmd.c_str(), &mess));
    ASSERT_NE(nullptr, mess);
    EXPECT_EQ(repeat('a', 10000), mess);
    free(mess);
    // The output lacks its final line feed: the log gives it one, and no record of its own.
    EXPECT_EQ((std::vector<std::string>{repeat('a', 4095), repeat('a', 4095),
                                        repeat('a', 1810) + "\n", "execCmd: " + cmd + " [0]\n"}),
              records());
}

TEST_F(CommandRunnerTest, OutputWithoutAFinalLineFeedGetsOneInTheLogOnly) {
    char* mess = nullptr;
    EXPECT_EQ(0, execCmd2("printf 'one\\ntwo'", &mess));
    EXPECT_STREQ("one\ntwo", mess);
    free(mess);
    EXPECT_EQ(0, execCmd("printf 'ended\\n'"));
    EXPECT_EQ(0, execCmd("printf '\\n\\n'"));
    EXPECT_EQ((std::vector<std::string>{"one\ntwo\n", "execCmd: printf 'one\\ntwo' [0]\n",
                                        "ended\n", "execCmd: printf 'ended\\n' [0]\n", "\n\n",
                                        "execCmd: printf '\\n\\n' [0]\n"}),
              records());
}

TEST_F(CommandRunnerTest, EachChunkIsLoggedAsSoonAsItIsComplete) {
    // The command waits until its first chunk is in the log before it ends.
    const std::string cmd =
        print_bytes(4095, 'b') + "; i=0; until grep -q bbbb '" + log_file_ +
        "' || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done; grep -q bbbb '" + log_file_ +
        "' && echo seen";
    char* mess = nullptr;
    EXPECT_EQ(0, execCmd2(cmd.c_str(), &mess));
    ASSERT_NE(nullptr, mess);
    EXPECT_EQ(repeat('b', 4095) + "seen\n", mess);
    free(mess);
}

TEST_F(CommandRunnerTest, WithoutCaptureEveryEntryPointLogsTheOutput) {
    EXPECT_EQ(0, execCmd("echo one"));
    char* mess = nullptr;
    EXPECT_EQ(0, execCmd2("echo two", &mess));
    EXPECT_EQ(0, execCmd3("echo three", nullptr, nullptr, nullptr));
    free(mess);
    EXPECT_EQ((std::vector<std::string>{"one\n", "execCmd: echo one [0]\n", "two\n",
                                        "execCmd: echo two [0]\n", "three\n",
                                        "execCmd: echo three [0]\n"}),
              records());
}

struct StatusCase {
    const char* cmd;
    int result;
    std::string line;
};

TEST_F(CommandRunnerTest, ExitCodesSignalsAndMissingCommands) {
    const StatusCase cases[] = {
        {"exit 3", 3, "execCmd: exit 3 [3]\n"},
        {"exit 255", 255, "execCmd: exit 255 [255]\n"},
        {"kill -9 $$", -1, "command kill -9 $$ got signal 9\n"},
        {"kill -TERM $$", -1, "command kill -TERM $$ got signal 15\n"},
        {"/nonexistent/command 2>/dev/null", 127,
         "execCmd: /nonexistent/command 2>/dev/null [127]\n"},
    };
    for (const auto& c : cases) {
        clear_log();
        char* mess = nullptr;
        EXPECT_EQ(c.result, execCmd2(c.cmd, &mess)) << c.cmd;
        EXPECT_EQ(std::vector<std::string>{c.line}, records()) << c.cmd;
        EXPECT_EQ(nullptr, mess);
    }
    // Output read before the signal stays captured.
    char* mess = nullptr;
    EXPECT_EQ(-1, execCmd2("echo partial; kill -9 $$", &mess));
    EXPECT_STREQ("partial\n", mess);
    free(mess);
}

TEST_F(CommandRunnerTest, AFailedCloseIsMinusOne) {
    // With SIGCHLD ignored the child is reaped by the kernel, so pclose has no status to give.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &saved));
    int result = execCmd("echo x");
    ASSERT_EQ(0, sigaction(SIGCHLD, &saved, nullptr));
    EXPECT_EQ(-1, result);
    EXPECT_EQ((std::vector<std::string>{"x\n", "error in pclose(echo x)\n"}), records());
}

TEST(WaitStatus, StatusesThatAreNeitherExitNorSignal) {
    // A stopped or continued child: pclose never reports one, the table still has its row.
    char tmpl[] = "/tmp/exec-test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string file = std::string(tmpl) + "/log";
    char* saved = log_path;
    log_path = file.data();
    EXPECT_EQ(-1, wait_status_result(0x137f, "cmd", exec_cmd_lines));  // stopped by signal 19
    EXPECT_EQ(-1, wait_status_result(0xffff, "cmd", exec_with_progress_lines));  // continued
    EXPECT_EQ(0, wait_status_result(0x0000, "cmd", exec_with_progress_lines));
    EXPECT_EQ(-1, wait_status_result(0x0086, "cmd", exec_cmd_lines));  // signal 6, core dumped
    log_path = saved;
    std::string text = read_file(file);
    (void)system(("rm -rf " + std::string(tmpl)).c_str());
    // Only the lines; the timestamps are checked elsewhere.
    EXPECT_NE(std::string::npos, text.find(": execCmd: cmd\n"));
    EXPECT_NE(std::string::npos, text.find(": exec_with_progress: cmd 0\n"));
    EXPECT_NE(std::string::npos, text.find(": command cmd got signal 6\n"));
    EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n')) << text;
}

std::atomic<int> body_calls{0};

void* forbidden_body(void*) {
    body_calls.fetch_add(1);
    return nullptr;
}

TEST_F(CommandRunnerTest, ACommandThatCannotStartLeavesEverythingAlone) {
    char* mess = strdup("kept");
    body_calls = 0;
    int result;
    write_log("first\n");  // the log is open from the run's first record on
    clear_log();
    {
        OneFreeDescriptor exhausted;  // no pipe can be made; the log still takes records
        result = execCmd3("echo x", &mess, forbidden_body, nullptr);
    }
    EXPECT_EQ(-1, result);
    EXPECT_STREQ("kept", mess);
    EXPECT_EQ(0, body_calls.load());
    EXPECT_EQ(std::vector<std::string>{"Error on popen(echo x)\n"}, records());
    free(mess);
}

TEST_F(CommandRunnerTest, InterruptedReadsAreReadAgain) {
    // A timer signal without SA_RESTART interrupts the blocked reads.
    struct sigaction alarm = {}, saved = {};
    alarm.sa_handler = [](int) {};
    ASSERT_EQ(0, sigaction(SIGALRM, &alarm, &saved));
    struct itimerval every = {{0, 20000}, {0, 20000}}, off = {};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every, nullptr));
    char* mess = nullptr;
    int result = execCmd2("echo one; sleep 0.3; echo two", &mess);
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &off, nullptr));
    ASSERT_EQ(0, sigaction(SIGALRM, &saved, nullptr));
    EXPECT_EQ(0, result);
    ASSERT_NE(nullptr, mess);
    EXPECT_STREQ("one\ntwo\n", mess);
    free(mess);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("execCmd: echo one; sleep 0.3; echo two [0]\n"));
}

// Makes the runner's pipe unreadable for good, then lets the command go on.
struct broken_pipe {
    int fd;
    std::string go;
};
broken_pipe breaker;

void* break_the_pipe(void*) {
    int unreadable = open("/dev/null", O_WRONLY | O_CLOEXEC);
    (void)dup2(unreadable, breaker.fd);
    (void)close(unreadable);
    (void)close(open(breaker.go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    return nullptr;
}

TEST_F(CommandRunnerTest, AReadErrorThatNeverClearsEndsTheReading) {
    // popen takes the lowest free descriptor for its end of the pipe.
    breaker.fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(breaker.fd, 0);
    (void)close(breaker.fd);
    breaker.go = dir_ + "/go";
    // The wait is bounded so that a wrong guess of the descriptor cannot hang the test.
    const std::string cmd = "trap '' PIPE; i=0; until [ -e '" + breaker.go +
                            "' ] || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done; "
                            "echo late 2>/dev/null; exit 0";
    char* mess = nullptr;
    EXPECT_EQ(0, execCmd3(cmd.c_str(), &mess, break_the_pipe, nullptr));
    free(mess);
    const std::string line = "error in reading output of command " + cmd + "\n";
    auto all = records();
    EXPECT_EQ(1, std::count(all.begin(), all.end(), line)) << log();
    EXPECT_EQ("execCmd: " + cmd + " [0]\n", all.back());
}

TEST_F(CommandRunnerTest, ACaptureThatCannotGrowKeepsWhatItHas) {
    if (kSanitized) {
        GTEST_SKIP() << "limits the address space, which sanitizers reserve in bulk";
    }
    // In a child process whose address space leaves room for about 16 MB more; the child
    // allocates nothing itself and reports how much it kept.
    const std::string kept_file = dir_ + "/kept";
    const std::string cmd = print_bytes(64UL << 20, 'c');
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* statm = fopen("/proc/self/statm", "re");
        unsigned long pages = 0;
        if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1) {
            _exit(10);
        }
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = pages * sysconf(_SC_PAGESIZE) + (16UL << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(10);
        }
        char* mess = strdup("earlier");
        if (execCmd2(cmd.c_str(), &mess) != 0) {
            _exit(11);
        }
        size_t kept = strlen(mess);
        for (size_t i = 0; i < kept; ++i) {
            if (mess[i] != 'c') {
                _exit(12);
            }
        }
        FILE* out = fopen(kept_file.c_str(), "we");
        if (out == nullptr || fprintf(out, "%zu", kept) <= 0 || fclose(out) != 0) {
            _exit(13);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    const size_t kept = std::stoul(read_file(kept_file));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 64UL << 20);
    EXPECT_EQ(0u, kept % 4095);  // whole chunks only
    const std::string text = log();
    const std::string enlarge = "cannot enlarge the captured output of command " + cmd +
                                ": kept its first " + std::to_string(kept) +
                                " bytes, the rest goes to the log only\n";
    const std::string status_line = "execCmd: " + cmd + " [0]\n";
    EXPECT_NE(std::string::npos, text.find(enlarge));
    EXPECT_NE(std::string::npos, text.find(status_line));
    // The whole output still reached the log (timestamps hold no 'c').
    auto cs = [](const std::string& t) { return std::count(t.begin(), t.end(), 'c'); };
    EXPECT_EQ(static_cast<long>(64UL << 20), cs(text) - cs(enlarge) - cs(status_line));
}

TEST_F(CommandRunnerTest, AStderrOfTheChildGoesToTheLogOnlyInScreenMode) {
    const std::string err_file = dir_ + "/stderr";
    for (int screen : {0, 1}) {
        clear_log();
        innewt = screen;
        {
            RedirectFd err(2, err_file);
            EXPECT_EQ(0, execCmd("echo to-stderr >&2; echo to-stdout"));
            // Our own standard error is back afterwards.
            ASSERT_EQ(6, write(2, "after\n", 6));
        }
        innewt = 0;
        if (screen) {
            EXPECT_EQ("after\n", read_file(err_file));
            EXPECT_NE(std::string::npos, log().find("to-stderr\n"));
        } else {
            EXPECT_EQ("to-stderr\nafter\n", read_file(err_file));
            EXPECT_EQ(std::string::npos, log().find("to-stderr\n")) << log();
        }
        EXPECT_NE(std::string::npos, log().find("to-stdout\n")) << screen;
    }
}

// What a spinner thread body saw.
struct spinner_watch {
    std::atomic<int> started{0};
    std::atomic<int> frames{0};
    std::atomic<int> finished{0};
    std::string message;
    std::string seen;  ///< made at the first frame, when set
};
spinner_watch watch;

void* watching_body(void* arg) {
    auto* shared = static_cast<progress_func_arg*>(arg);
    watch.started = 1;
    watch.message = shared->message;
    while (shared->is_running != 0) {
        if (watch.frames.fetch_add(1) == 0 && !watch.seen.empty()) {
            std::ofstream(watch.seen) << "seen\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Late on purpose: the runner must wait for the thread before it returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.finished = 1;
    return nullptr;
}

using SpinnerTest = ExecTest;

TEST_F(SpinnerTest, TheThreadRunsWhileTheOutputLastsAndIsJoined) {
    struct Case {
        const char* msg;
        std::string expected;
    };
    const std::string long_msg = repeat('m', 5000);
    const Case cases[] = {
        {nullptr, "Please wait while downloading is in progress"},
        {"Fetching", "Fetching"},
        {long_msg.c_str(), repeat('m', 4095)},
    };
    // The command lasts until the thread has drawn a frame (bounded, for a thread that never
    // runs).
    watch.seen = dir_ + "/seen";
    const std::string cmd = "i=0; until [ -e '" + watch.seen +
                            "' ] || [ $i -ge 6000 ]; do sleep 0.01; i=$((i+1)); done; echo done";
    for (const auto& c : cases) {
        watch.started = watch.frames = watch.finished = 0;
        (void)unlink(watch.seen.c_str());
        char* mess = nullptr;
        EXPECT_EQ(0, execCmd3(cmd.c_str(), &mess, watching_body, c.msg));
        EXPECT_EQ(1, watch.started.load());
        EXPECT_EQ(1, watch.finished.load());
        EXPECT_GT(watch.frames.load(), 0);
        EXPECT_EQ(c.expected, watch.message);
        EXPECT_STREQ("done\n", mess);
        free(mess);
    }
    watch.seen.clear();
}

TEST_F(SpinnerTest, OutsideScreenModeTheSpinnerDrawsNothing) {
    const std::string out_file = dir_ + "/stdout";
    char* mess = nullptr;
    int result;
    {
        RedirectFd out(1, out_file);
        result = execCmd3("echo quiet", &mess, progress_func, nullptr);
    }
    EXPECT_EQ(0, result);
    EXPECT_STREQ("quiet\n", mess);
    free(mess);
    EXPECT_EQ("", read_file(out_file));
    EXPECT_EQ((std::vector<std::string>{"quiet\n", "execCmd: echo quiet [0]\n"}), records());
}

TEST_F(SpinnerTest, AThreadThatCannotStartLeavesTheCommandAlone) {
    // A default stack larger than the address space: every thread start fails.
    pthread_attr_t saved, huge;
    ASSERT_EQ(0, pthread_getattr_default_np(&saved));
    ASSERT_EQ(0, pthread_attr_init(&huge));
    ASSERT_EQ(0, pthread_attr_setstacksize(&huge, size_t{1} << 50));
    ASSERT_EQ(0, pthread_setattr_default_np(&huge));
    watch.started = 0;
    char* mess = nullptr;
    int result = execCmd3("echo still; exit 4", &mess, watching_body, nullptr);
    ASSERT_EQ(0, pthread_setattr_default_np(&saved));
    (void)pthread_attr_destroy(&huge);
    (void)pthread_attr_destroy(&saved);
    EXPECT_EQ(4, result);
    EXPECT_EQ(0, watch.started.load());
    EXPECT_STREQ("still\n", mess);
    free(mess);
    auto all = records();
    ASSERT_EQ(3u, all.size()) << log();
    EXPECT_EQ(0u, all[0].rfind("can't start thread: ", 0)) << all[0];
    EXPECT_EQ("still\n", all[1]);
    EXPECT_EQ("execCmd: echo still; exit 4 [4]\n", all[2]);
}

}  // namespace
