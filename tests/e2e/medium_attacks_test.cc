// What an unprivileged user of the host can do to a run of the real installer and medium: hold
// or plant its locks, plant links or swap files where the log and the result file go, point them
// at /proc or a device. Each attack runs as `nobody` inside the sandbox.
#include <gtest/gtest.h>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

// Runs the rest of the command line as nobody.
const std::string kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

class AttacksTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
        SANDBOX_REQUIRE_TOOL("setpriv", "the attacks run as nobody");
        host_ = std::make_unique<Host>();
        host_->box().supported_host();
        host_->box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
        // As on a host: everyone may write to /run/lock.
        ASSERT_EQ(0, system(("mkdir -p " + host_->box().dir() + "/run/lock && chmod 0755 " +
                             host_->box().dir() + "/run && chmod 1777 " + host_->box().dir() +
                             "/run/lock")
                                .c_str()));
    }

    std::unique_ptr<Host> host_;
};

TEST_F(AttacksTest, NoOtherUserCanHoldOrPlantALock) {
    ASSERT_EQ(0, host_->installer({"-i"}).status);
    // nobody takes every lock it can open, where the locks are now and where they used to be,
    // and says which it holds before it waits.
    const std::string script =
        "held=$FIXTURE_DIR/held; : >$held\n"
        "for p in /run/lock/tembrel-frt-agent.lock /var/lib/tembrel-frt-agent/lock "
        "/run/tembrel-frt-agent/run.lock /run/tembrel-frt-agent/state.lock; do\n"
        "  " +
        kNobody +
        "flock -n \"$p\" sh -c 'echo \"held $0 $$\" >&3; exec sleep 60' \"$p\" 3>>$held "
        "2>/dev/null "
        "|| echo \"no $p\" >>$held &\n"
        "done\n"
        "i=0; while [ \"$(wc -l <$held)\" -lt 4 ] && [ $i -lt 200 ]; do sleep 0.05; "
        "i=$((i + 1)); done\n"
        "cat $held\n"
        "./bin/install -i >/dev/null 2>$FIXTURE_DIR/err; echo \"install=$?\"\n"
        "kill $(sed -n 's/^held [^ ]* //p' $held) 2>/dev/null; :\n";
    auto result = host_->sh(script);
    EXPECT_FALSE(contains(result.out, "held /run/tembrel-frt-agent/")) << result.out;
    EXPECT_TRUE(contains(result.out, "install=0\n"))
        << result.out << sandbox::read_file(host_->box().dir() + "/err");
    EXPECT_EQ(sandbox::read_file(host_->tree() + "/Manifest"), host_->read(kMarker));
    // Nothing of theirs was written to.
    EXPECT_EQ("",
              sandbox::command_output("find " + host_->box().dir() + "/run/lock -type f -user 0"));
}

}  // namespace
