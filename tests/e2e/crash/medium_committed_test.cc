// A removal past its commit, stopped there by the test build of the back-end
// (INSTALLER_CLI_CRASH_STOP=committed): a signal then stops it at once, a disk that fails then
// fails it, and neither ends 0; the next run, or --recover, finishes the removal. A recovery
// that finishes such a removal stops at a signal as well.
#include <gtest/gtest.h>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

const std::string kCrashBackend = std::string(TOOLS_DIR) + "/installer-cli-crashpoints";

class CommittedTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            installed();
        }
    }

    // A fresh host with the test build of the back-end and the product installed.
    void installed() {
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0,
                  system(("cp " + kCrashBackend + " " + host_->tree() + "/installer-cli").c_str()));
        ASSERT_EQ(0, host_->cli({"-i", "Manifest"}).status);
    }

    // Runs `job` (installer-cli's arguments) until it stops past the commit, then `meanwhile`
    // (shell; $pid is the back-end), and lets it go on: its output and "rc=STATUS".
    sandbox::RunResult stopped_past_commit(const std::string& job, const std::string& meanwhile) {
        return host_->sh("INSTALLER_CLI_CRASH_STOP=committed ./installer-cli --logfile=" + kLog +
                         " " + job +
                         " & pid=$!; n=0; "
                         "until grep -q '^State:.*stopped' /proc/$pid/status 2>/dev/null; do "
                         "n=$((n + 1)); [ $n -lt 12000 ] || { kill -9 $pid; exit 9; }; "
                         "sleep 0.01; done; " +
                         meanwhile + "; kill -CONT $pid; wait $pid; echo rc=$?");
    }

    void expect_finished_by_recover() {
        auto result = host_->cli({"--logfile=" + kLog, "--recover"});
        EXPECT_EQ(0, result.status) << result.out;
        EXPECT_TRUE(contains(result.out, "installer-cli: installed: none\n")) << result.out;
        EXPECT_FALSE(host_->exists(kMarker));
        EXPECT_FALSE(host_->exists(kJournal));
        for (const auto& dir : kProductDirs) {
            EXPECT_FALSE(host_->exists(dir)) << dir;
        }
        EXPECT_EQ("", host_->leftovers());
    }
};

TEST_F(CommittedTest, ARemovalPastItsCommitEndsZeroOnlyWhenTheProductAndItsRecordAreGone) {
    struct Case {
        std::string name;
        std::string meanwhile;
        std::string rc;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a signal", "kill -TERM $pid", "rc=143\n",
         "the removal of " + kMarker +
             " is committed, but signal 15 stopped the clean-up after the commit; the next run of "
             "installer-cli finishes it\n"},
        {"a product's file system that fails", "mount -o remount,ro /usr/share", "rc=1\n",
         "installer-cli: error: the removal of " + kMarker +
             " is committed but not finished (cannot remove /usr/share/"},
        {"a state file system that fails", "mount -o remount,ro /var/lib", "rc=1\n",
         "installer-cli: error: the removal of " + kMarker +
             " is committed but not finished (cannot remove /var/lib/tembrel-frt-agent/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != cases.front().name) {
            ASSERT_NO_FATAL_FAILURE(installed());
        }
        auto result = stopped_past_commit("--verbose -e " + kMarker, c.meanwhile);
        EXPECT_TRUE(contains(result.out, c.rc)) << result.out;
        EXPECT_TRUE(contains(result.out, c.out)) << result.out;
        EXPECT_FALSE(contains(result.out, "[100%] Finished")) << result.out;
        EXPECT_TRUE(host_->exists(kJournal));
        expect_finished_by_recover();
    }
}

TEST_F(CommittedTest, ARecoveryThatFinishesAKilledRemovalStopsAtASignal) {
    auto result = stopped_past_commit("-e " + kMarker, "kill -9 $pid");
    ASSERT_TRUE(contains(result.out, "rc=137\n")) << result.out;
    result = stopped_past_commit("--recover", "kill -TERM $pid");
    EXPECT_TRUE(contains(result.out, "signal 15 stopped the clean-up after the commit\nrc=143\n"))
        << result.out;
    EXPECT_TRUE(host_->exists(kJournal));
    expect_finished_by_recover();
}

}  // namespace
