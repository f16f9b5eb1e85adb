// The installer's own children: the shell of a command sees what the shell of popen sees, and a
// fatal signal ends the run where the runner waits and before a command starts.
#include "exec/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/pending_signal.h"
#include "exec/command_runner.h"
#include "exec_fixture.h"

namespace {

// What a command's shell sees of its start: its arguments, its descriptors and what they are
// (pipes without their numbers), its environment, and its signal mask and ignored signals (read
// by the shell's own process, which becomes grep: a shell waiting for a command blocks signals).
const char* const kProbe =
    "tr '\\0' ' ' </proc/$$/cmdline; echo; "
    "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink \"$fd\" | sed 's/:\\[.*//')\"; done; "
    "env | sort; exec grep -E '^Sig(Blk|Ign)' /proc/self/status";

std::string through_popen(const char* cmd, int* status) {
    std::string out;
    FILE* pipe = popen(cmd, "re");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) {
        out.append(buf, n);
    }
    *status = pclose(pipe);
    return out;
}

std::string through_child(const char* cmd, int* status) {
    Child child;
    if (!child.start_shell(cmd)) {
        return "start failed";
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = child.read_output(buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
    }
    *status = child.wait();
    return out;
}

TEST(ChildTest, TheShellSeesWhatTheShellOfPopenSees) {
    // With standard input or standard output closed the pipe takes their places; the command's
    // output still reaches it.
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{}, {1}, {0, 1}}) {
        SCOPED_TRACE(closed.size());
        std::vector<int> saved;
        for (int fd : closed) {
            saved.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 10));
        }
        for (int fd : closed) {
            (void)close(fd);
        }
        int popen_status = -2;
        int child_status = -2;
        const std::string expected = through_popen(kProbe, &popen_status);
        const std::string seen = through_child(kProbe, &child_status);
        for (size_t i = 0; i < closed.size(); ++i) {
            (void)dup2(saved[i], closed[i]);
            (void)close(saved[i]);
        }
        EXPECT_EQ(expected, seen);
        EXPECT_NE(std::string::npos, seen.find("sh -c tr ")) << seen;
        EXPECT_EQ(popen_status, child_status);
        EXPECT_EQ(0, child_status);
    }
    int status = -2;
    EXPECT_EQ("", through_child("exit 3", &status));
    EXPECT_EQ(3 << 8, status);
    EXPECT_EQ(nullptr, Child::running());
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

using ChildDeathTest = ExecTest;

TEST_F(ChildDeathTest, ASignalThatCameBeforeACommandEndsTheRunBeforeItStarts) {
    const std::string started = dir_ + "/started";
    EXPECT_EXIT(
        {
            open_fatal_signal_pipe();
            (void)record_fatal_signal(SIGTERM);
            (void)execCmd(("touch '" + started + "'").c_str());
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_FALSE(exists(started));
    EXPECT_EQ(std::vector<std::string>{"Exiting on signal 15\n"}, records());
}

// The command closes its output and goes on: the runner waits for its end, and a signal then
// still ends the run at once.
TEST_F(ChildDeathTest, ASignalWhileTheRunnerWaitsForAChildsEndEndsTheRun) {
    const std::string pid_file = dir_ + "/pid";
    const std::string cmd = "exec >&-; echo $$ >'" + pid_file + ".new'; mv '" + pid_file +
                            ".new' '" + pid_file + "'; exec sleep 300";
    EXPECT_EXIT(
        {
            struct sigaction record = {};
            record.sa_handler = [](int signo) { (void)record_fatal_signal(signo); };
            (void)sigaction(SIGTERM, &record, nullptr);
            open_fatal_signal_pipe();
            // The test's own pipe stays out of the command, which would hold it open.
            (void)close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            std::thread([&] {
                // Sent once the command has closed its output, five minutes at most.
                for (int wait = 0; wait < 30000 && !exists(pid_file); ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                (void)kill(getpid(), SIGTERM);
            }).detach();
            (void)execCmd(cmd.c_str());
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(0, kill(std::stoi(pid), SIGKILL)) << "the command was not left running";
    EXPECT_EQ(std::vector<std::string>{"Exiting on signal 15\n"}, records());
}

}  // namespace
