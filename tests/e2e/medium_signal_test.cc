// A signal to the installer alone while the real back-end works: during an upgrade's removal
// run (the back-end waiting for its state lock) and during its installation run (a large file
// to copy). When the installer has ended, no back-end runs any more, the host holds one
// complete release, and the result file names it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

const std::string kOldRelease = "6.9.1";
const std::string kResult = "/var/log/result.json";
// Polled often: the signal must reach the installer while the log's latest line holds.
const std::chrono::milliseconds kPatience = sandbox::kPatience;
const std::chrono::milliseconds kPoll(5);

// The processes running the program `exe`.
std::vector<int> running(const std::string& exe) {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error).string() == exe) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

class SignalTest : public SupportedHostTest {
  protected:
    void SetUp() override {
        SupportedHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host_->box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
    }

    // The old release installed when `upgrade`; the tree then holds the new one, with a large
    // file when `large`.
    void prepare(bool upgrade, bool large = true) {
        manifest_ = sandbox::read_file(host_->tree() + "/Manifest");
        const std::string release_line = "release " + sandbox::kTreeRelease + "\n";
        ASSERT_NE(std::string::npos, manifest_.find(release_line));
        std::string old = manifest_;
        old.replace(old.find(release_line), release_line.size(), "release " + kOldRelease + "\n");
        if (upgrade) {
            host_->box().write_tree_file("Manifest", old);
            ASSERT_EQ(0, host_->installer({"-i"}).status);
            ASSERT_TRUE(contains(host_->read(kMarker), "release " + kOldRelease + "\n"));
        }
        if (!large) {
            host_->box().write_tree_file("Manifest", manifest_);
            return;
        }
        ASSERT_EQ(0, system(("dd if=/dev/zero of=" + host_->tree() +
                             "/product/large bs=1M count=300 status=none")
                                .c_str()));
        std::string next = manifest_;
        const std::string program = "[program]\n";
        next.insert(next.find(program) + program.size(),
                    "product/large /usr/share/tembrel-frt-agent/large 0644\n");
        host_->box().write_tree_file("Manifest", next);
        manifest_ = next;
    }

    // Runs -i (an upgrade or an installation) and sends `signo` to the program `exe` of the tree
    // (the installer, the back-end) alone once the log holds `when`; then calls `after_signal`.
    void run_and_signal(
        const std::string& when, const std::string& exe = "bin/install", int signo = SIGTERM,
        const std::function<void()>& after_signal = [] {}) {
        const std::string installer = host_->tree() + "/bin/install";
        const size_t logged = host_->box().log().size();
        std::thread run([&] { result_ = host_->installer({"-i", "--result-file=" + kResult}); });
        std::vector<int> pids;
        const bool found = sandbox::eventually(
            [&] {
                pids = running(host_->tree() + "/" + exe);
                return pids.size() == 1 && running(installer).size() == 1 &&
                       host_->box().log().find(when, logged) != std::string::npos;
            },
            kPatience, kPoll);
        if (found) {
            EXPECT_EQ(0, kill(pids[0], signo));
        }
        after_signal();
        run.join();
        ASSERT_TRUE(found) << when << "\n" << host_->box().log().substr(logged);
        // Nothing of the back-end is left running once the installer has ended.
        EXPECT_EQ(0u, running(host_->tree() + "/installer-cli").size());
    }

    void upgrade_and_signal(
        const std::string& when, const std::function<void()>& after_signal = [] {}) {
        run_and_signal(when, "bin/install", SIGTERM, after_signal);
        EXPECT_EQ(SIGTERM, result_.signal) << result_.out << result_.err;
    }

    // The host holds one complete release, the one the result file names, which says the run
    // ended with `status`.
    void expect_one_release_named(int status = 143) {
        // A back-end left running (before the fix) gets its time; what the host then holds
        // is what counts.
        (void)sandbox::eventually([&] { return running(host_->tree() + "/installer-cli").empty(); },
                                  kPatience, kPoll);
        EXPECT_EQ("", host_->leftovers());
        EXPECT_FALSE(host_->exists(kJournal));
        const std::string result = host_->read(kResult);
        EXPECT_TRUE(contains(result, "\"exit_status\": " + std::to_string(status))) << result;
        if (!host_->exists(kMarker)) {
            // Nothing installed: nothing of the product is there.
            for (const auto& file : kProductFiles) {
                EXPECT_FALSE(host_->exists(file.destination)) << file.destination;
            }
            EXPECT_TRUE(contains(result, "\"installed_after\": null")) << result;
            return;
        }
        const std::string marker = host_->read(kMarker);
        const bool old = contains(marker, "release " + kOldRelease + "\n");
        EXPECT_TRUE(old || marker == manifest_) << marker;
        for (const auto& file : kProductFiles) {
            EXPECT_TRUE(host_->exists(file.destination)) << file.destination;
        }
        EXPECT_EQ(!old, host_->exists("/usr/share/tembrel-frt-agent/large"));
        EXPECT_TRUE(contains(
            result, "\"installed_after\": \"" + (old ? kOldRelease : sandbox::kTreeRelease) + "\""))
            << result;
    }

    std::string manifest_;
    sandbox::RunResult result_;
};

TEST_F(SignalTest, DuringTheUpgradesRemovalRun) {
    prepare(true);
    // The removal run waits for the state lock, which a back-end of another run seems to hold:
    // the signal comes while it runs, and it goes on once the lock is free (when the test has
    // sent the signal and closes the pipe that the holder reads).
    const std::string lock = host_->box().dir() + "/run/tembrel-frt-agent/state.lock";
    int go[2], ready[2];
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    pid_t holder = fork();
    if (holder == 0) {
        (void)close(go[1]);
        (void)close(ready[0]);
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) {
            _exit(1);
        }
        char byte;
        while (read(go[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    (void)close(go[0]);
    (void)close(ready[1]);
    char byte;
    EXPECT_EQ(1, read(ready[0], &byte, 1)) << "the holder could not take the lock";
    (void)close(ready[0]);
    upgrade_and_signal("installer-cli: started the removal of " + kMarker,
                       [&] { (void)close(go[1]); });
    int status = 0;
    (void)waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_one_release_named();
}

TEST_F(SignalTest, DuringTheUpgradesInstallationRun) {
    prepare(true);
    upgrade_and_signal("installer-cli: started the installation from Manifest");
    expect_one_release_named();
}

TEST_F(SignalTest, DuringAnInstallation) {
    prepare(false);
    upgrade_and_signal("installer-cli: started the installation from Manifest");
    expect_one_release_named();
}

TEST_F(SignalTest, BetweenTheUpgradesTwoRuns) {
    prepare(true, false);
    // No back-end runs when the signal comes: the removal run has ended, the shell of the
    // installation run is being started.
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", std::string(TOOLS_DIR) + "/signal_before_command.so"},
        {"SIGNAL_BEFORE_COMMAND", " -i Manifest"},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    if (const char* asan = getenv("ASAN_OPTIONS")) {
        env["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
    }
    result_ = host_->run({host_->tree() + "/bin/install", "-i", "--result-file=" + kResult}, env);
    EXPECT_EQ(SIGTERM, result_.signal) << result_.out << result_.err;
    EXPECT_TRUE(contains(host_->box().log(), "installer-cli: the removal of " + kMarker))
        << host_->box().log();
    EXPECT_TRUE(contains(host_->read(kMarker), "release " + kOldRelease + "\n"));
    expect_one_release_named();
}

// The back-end killed by a signal that the installer did not send (the OOM killer, kill -9):
// the installer recovers what it left before it ends with its error, so that an upgrade's old
// release is back in place, or an installation's half is gone.
TEST_F(SignalTest, ABackEndKilledFromOutsideIsRecoveredBeforeTheError) {
    for (bool upgrade : {true, false}) {
        SCOPED_TRACE(upgrade ? "an upgrade" : "an installation");
        if (!upgrade) {
            host_ = std::make_unique<Host>();
            host_->box().supported_host();
            host_->box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
        }
        prepare(upgrade);
        run_and_signal("installer-cli: started the installation from Manifest", "installer-cli",
                       SIGKILL);
        EXPECT_EQ(1, result_.status) << result_.out << result_.err;
        EXPECT_TRUE(contains(result_.err, "Error during configuration ")) << result_.err;
        EXPECT_TRUE(
            in_order(host_->box().log(),
                     {"exec_with_progress: ./installer-cli ", " 2>&1 137\n",
                      "execCmd: ./installer-cli --logfile=" + kLog + " --recover 2>&1 [0]\n",
                      "Error: Error during configuration "}));
        expect_one_release_named(1);
        EXPECT_EQ(upgrade, host_->exists(kMarker));
    }
}

}  // namespace
