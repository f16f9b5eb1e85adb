// What an unprivileged user of the host can do to a run of the real installer and medium: hold
// or plant its locks, plant links or swap files where the log and the result file go, point them
// at /proc or a device. Each attack runs as `nobody` inside the sandbox.
#include <gtest/gtest.h>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

// Runs the rest of the command line as nobody.
const std::string kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

class AttacksTest : public SupportedHostTest {
  protected:
    void SetUp() override {
        SupportedHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        SANDBOX_REQUIRE_TOOL("setpriv", "the attacks run as nobody");
        host_->box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
        // As on a host: everyone may write to /run/lock.
        ASSERT_EQ(0, system(("mkdir -p " + host_->box().dir() + "/run/lock && chmod 0755 " +
                             host_->box().dir() + "/run && chmod 1777 " + host_->box().dir() +
                             "/run/lock")
                                .c_str()));
    }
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
        "i=0; while [ \"$(wc -l <$held)\" -lt 4 ] && [ $i -lt 2400 ]; do sleep 0.05; "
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

// Where another user can plant something for the log or the result file (a /var/tmp of the run's
// own, sticky and open to everyone), and the kernel's interfaces: the installer, the back-end and
// pm.sh, which all get the log's path, write nothing there, and the run goes on without the log.
TEST_F(AttacksTest, NoLogOrResultGoesWhereAnotherUserPointsIt) {
    struct Case {
        const char* name;
        std::string plant;  // run as nobody in the run's /var/tmp
        std::string log;
        std::string result = "/var/log/result.json";
        std::string why;  // what standard error says of the log or the result file
    };
    const std::string cannot_log = "bin/install: cannot write the log ";
    const std::vector<Case> cases = {
        {"a link to a file of root's", "ln -s /etc/victim /var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", cannot_log + "/var/tmp/x.log: Permission denied\n"},
        {"a link to nothing yet", "ln -s /etc/cron.d/planted /var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", cannot_log + "/var/tmp/x.log: Permission denied\n"},
        {"a file of the other user's", "echo mine >/var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", cannot_log + "/var/tmp/x.log: Permission denied\n"},
        {"a link to a directory of root's on the way",
         "ln -s /etc /var/tmp/etc && ln -s /etc /var/tmp/etc2", "/var/tmp/etc/x.log",
         "/var/tmp/etc2/result.json",
         cannot_log + "/var/tmp/etc/x.log: Permission denied\n"
                      "./bin/install: cannot write the result file /var/tmp/etc2/result.json: "
                      "Permission denied\n"},
        {"a kernel setting", "", "/proc/sys/kernel/printk", "/var/log/result.json",
         cannot_log + "/proc/sys/kernel/printk: Operation not permitted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_unique<Host>();
        host_->box().supported_host();
        host_->box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
        host_->box().set_printk("4\t4\t1\t7\n");
        const std::string script =
            "mount -t tmpfs -o mode=1777 tmpfs /var/tmp && mkdir -p /etc/cron.d && "
            "printf 'secret\\n' >/etc/victim && chmod 0600 /etc/victim || exit 77\n" +
            (c.plant.empty() ? "" : kNobody + "sh -c '" + c.plant + "' || exit 77\n") +
            "./bin/install -i --log-path=" + c.log + " --result-file=" + c.result +
            "; rc=$?; cat /var/tmp/x.log 2>/dev/null; exit $rc\n";
        auto result = host_->sh(script);
        EXPECT_EQ(0, result.status) << result.out << result.err;
        EXPECT_EQ(c.why,
                  result.err.substr(std::min(result.err.find("bin/install"), result.err.size())));
        EXPECT_EQ("secret\n", host_->read("/etc/victim"));
        EXPECT_FALSE(contains(result.out, "Installer started")) << result.out;
        EXPECT_FALSE(host_->exists("/etc/cron.d/planted"));
        EXPECT_FALSE(host_->exists("/etc/x.log"));
        EXPECT_FALSE(host_->exists("/etc/result.json"));
        EXPECT_EQ("4\t4\t1\t7\n", host_->box().printk());
        EXPECT_EQ(sandbox::read_file(host_->tree() + "/Manifest"), host_->read(kMarker));
    }
}

// The log's file is swapped for a link while the back-end runs, by the user whose directory holds
// it: the installer's later records still go to the file it opened, not through the link.
TEST_F(AttacksTest, ALogSwappedForALinkMidRunIsNotFollowed) {
    sandbox::Sandbox box;
    box.supported_host();
    box.script("installer-cli", "printf 'secret\\n' >/etc/victim\n" + kNobody +
                                    "sh -c 'mv /var/tmp/d/x.log /var/tmp/d/was.log && "
                                    "ln -s /etc/victim /var/tmp/d/x.log'\n");
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    auto result =
        box.run({"-c",
                 "mount -t tmpfs -o mode=1777 tmpfs /var/tmp && mkdir /var/tmp/d && "
                 "chown 65534 /var/tmp/d || exit 77; \"$0\" -i --log-path=/var/tmp/d/x.log; "
                 "rc=$?; cp /var/tmp/d/was.log \"$1\"; exit $rc",
                 box.tree() + "/bin/install", box.dir() + "/was.log"},
                options);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("secret\n", sandbox::read_file(box.dir() + "/etc/upper/victim"));
    EXPECT_TRUE(in_order(sandbox::read_file(box.dir() + "/was.log"),
                         {"Installer started.\n", "exec_with_progress: ./installer-cli "}));
}
