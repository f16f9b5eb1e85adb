// What an unprivileged user of the host can do to a run of the real installer and medium: hold
// or plant its locks, plant links, files or FIFOs or swap files where the log and the result file
// go. Each attack runs as `nobody` inside the sandbox.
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
// own, sticky and open to everyone): the installer, the back-end and pm.sh, which all get the
// log's path, write nothing there, and the run goes on without the log, saying nothing of it
// but in the result file.
TEST_F(AttacksTest, NoLogOrResultGoesWhereAnotherUserPointsIt) {
    struct Case {
        const char* name;
        std::string plant;  // run as nobody in the run's /var/tmp
        std::string log;
        std::string result = "/var/log/result.json";
        std::string err;  // what standard error says (of the result file)
    };
    const std::vector<Case> cases = {
        {"a link to a file of root's", "ln -s /etc/victim /var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", ""},
        {"a link to nothing yet", "ln -s /etc/cron.d/planted /var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", ""},
        {"a file of the other user's", "echo mine >/var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", ""},
        {"a FIFO of the other user's", "mkfifo -m 0666 /var/tmp/x.log", "/var/tmp/x.log",
         "/var/log/result.json", ""},
        {"a link to a directory of root's on the way",
         "ln -s /etc /var/tmp/etc && ln -s /etc /var/tmp/etc2", "/var/tmp/etc/x.log",
         "/var/tmp/etc2/result.json",
         "bin/install: cannot write the result file /var/tmp/etc2/result.json: "
         "Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_unique<Host>();
        host_->box().supported_host();
        // A missing optional package, so that pm.sh --install runs with the log's path.
        host_->box().write_tree_file("installer/packages/frt",
                                     "m coreutils coreutils\no tmb-absent-optional tmb-absent\n");
        // A reader for a FIFO planted there, which would get what is written to it.
        const std::string script =
            "mount -t tmpfs -o mode=1777 tmpfs /var/tmp && mkdir -p /etc/cron.d && "
            "printf 'secret\\n' >/etc/victim && chmod 0600 /etc/victim || exit 77\n" +
            kNobody + "sh -c '" + c.plant + "' || exit 77\n" +
            "if [ -p /var/tmp/x.log ]; then exec 5<>/var/tmp/x.log; fi\n"
            "./bin/install -i --log-path=" +
            c.log + " --result-file=" + c.result +
            "; rc=$?; if [ -p /var/tmp/x.log ]; then dd if=/dev/fd/5 iflag=nonblock "
            "status=none; else cat /var/tmp/x.log; fi 2>/dev/null; exit $rc\n";
        auto result = host_->sh(script);
        EXPECT_EQ(0, result.status) << result.out << result.err;
        EXPECT_EQ(c.err,
                  result.err.substr(std::min(result.err.find("bin/install"), result.err.size())));
        if (c.err.empty()) {
            EXPECT_TRUE(contains(host_->read(c.result), "\"log_error\": \"cannot write the log " +
                                                            c.log + ": Permission denied\""))
                << host_->read(c.result);
        }
        EXPECT_EQ("secret\n", host_->read("/etc/victim"));
        EXPECT_FALSE(contains(result.out, "Installer started")) << result.out;
        EXPECT_FALSE(contains(result.out, ": pm.sh: ")) << result.out;
        EXPECT_FALSE(contains(result.out, ": installer-cli: ")) << result.out;
        EXPECT_FALSE(host_->exists("/etc/cron.d/planted"));
        EXPECT_FALSE(host_->exists("/etc/x.log"));
        EXPECT_FALSE(host_->exists("/etc/result.json"));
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

// The TMPDIR that root's environment names (kept by su or sudo -E) may be a directory another
// user can rename things in: the installer's children get one that is root's instead, and keep
// one that is safe.
TEST_F(AttacksTest, ATemporaryDirectoryAnotherUserControlsIsNotHandedOn) {
    struct Case {
        const char* given;  // TMPDIR, or "-" for none
        const char* handed;
        const char* why;  // what the log says of it, empty for nothing
    };
    const std::vector<Case> cases = {
        {"-", "-", ""},
        {"/var/tmp", "/var/tmp", ""},
        {"/var/tmp/root", "/var/tmp/root", ""},
        {"/var/tmp/sticky", "/var/tmp/sticky", ""},
        {"/var/tmp/nobody", "/tmp", "(/var/tmp/nobody belongs to user 65534)"},
        {"/var/tmp/nobody/root", "/tmp", "(/var/tmp/nobody belongs to user 65534)"},
        {"/var/tmp/group", "/tmp",
         "(/var/tmp/group may be written to by others and is not sticky)"},
        {"/var/tmp/missing", "/tmp", "(/var/tmp/missing: No such file or directory)"},
        {"/var/tmp/link", "/var/tmp/root", "TMPDIR /var/tmp/link leads to /var/tmp/root"},
    };
    sandbox::Sandbox box;
    box.supported_host();
    box.script("pm.sh--check", "echo \"${TMPDIR-unset}\" >>\"$FIXTURE_DIR/handed\"\n");
    std::string runs;
    for (const auto& c : cases) {
        runs +=
            std::string(c.given) == "-" ? "env -u TMPDIR" : "env TMPDIR=" + std::string(c.given);
        runs += " \"$0\" -i >/dev/null || exit 1\n";
    }
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    auto result = box.run({"-c",
                           "mount -t tmpfs -o mode=1777 tmpfs /var/tmp && cd /var/tmp && "
                           "mkdir root nobody nobody/root group && mkdir -m 1777 sticky && "
                           "chmod 0775 group && chown 65534 nobody && " +
                               kNobody + "ln -s /var/tmp/root link || exit 77\n" + runs,
                           box.tree() + "/bin/install"},
                          options);
    ASSERT_EQ(0, result.status) << result.err;
    std::string handed;
    for (const auto& c : cases) {
        handed += std::string(c.handed) == "-" ? "unset\n" : std::string(c.handed) + "\n";
    }
    EXPECT_EQ(handed, sandbox::read_file(box.dir() + "/handed"));
    const std::string log = box.log();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string record = sandbox::line_with(log, std::string("TMPDIR ") + c.given + " ");
        EXPECT_EQ(std::string(c.why).empty(), record.empty()) << record;
        EXPECT_TRUE(contains(record, c.why)) << record;
    }
}
