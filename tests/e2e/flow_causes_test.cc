// Why a run failed stays in its result file: the back-end's or pm.sh's own last error line
// after the message shown (which stays as it is on the screen, on standard error and in the
// log), the back-end's status and error lines, and a log that could not be written, which is
// said once on standard error as well.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/flow_fixtures.h"

namespace {

using namespace flow;
using sandbox::Sandbox;

class CausesTest : public sandbox::SandboxTest {
  protected:
    std::string result_path() const { return box().dir() + "/result.json"; }
    std::map<std::string, std::string> result() const { return result_fields(result_path()); }
};

TEST_F(CausesTest, TheFailedProgramsLastErrorLineFollowsTheReason) {
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> setup;
        std::string shown;                 // the message, on standard error and in the log
        std::string detail;                // what the result file adds
        std::string backend_status = "1";  // backend_exit_status, as JSON
        std::string backend_errors = "[]";
    };
    const std::string long_error = "installer-cli: error: " + std::string(2000, 'x');
    const std::string backend_failed =
        "Error during configuration Tembrel Ferrant for Containers. Look at " + kLog +
        " for more information.";
    const std::vector<Case> cases = {
        {"the back-end",
         [](Sandbox& box) {
             box.out("installer-cli",
                     "[ 10%] Copying\ninstaller-cli: error: cannot write /usr/share/x: No space "
                     "left on device\ninstaller-cli: warning: put back\ninstaller-cli: error: "
                     "the installation failed: No space left on device\n[100%] Failed\n");
             box.rc("installer-cli", 1);
         },
         backend_failed, "installer-cli: error: the installation failed: No space left on device",
         "1",
         "[\"installer-cli: error: cannot write /usr/share/x: No space left on device\","
         "\"installer-cli: error: the installation failed: No space left on device\"]"},
        {"the back-end without a line of its own", [](Sandbox& box) { box.rc("installer-cli", 1); },
         backend_failed, ""},
        // The last five, each once and cut at 1,023 bytes.
        {"the back-end with many error lines",
         [&long_error](Sandbox& box) {
             std::string out;
             for (const char* line : {"e1", "e2", "e3", "e1", "", "e4", "e5"}) {
                 out +=
                     (*line == '\0' ? long_error : "installer-cli: error: " + std::string(line)) +
                     "\n";
             }
             box.out("installer-cli", out);
             box.rc("installer-cli", 1);
         },
         backend_failed, "installer-cli: error: e5", "1",
         "[\"installer-cli: error: e3\",\"installer-cli: error: e1\",\"" +
             long_error.substr(0, 1023) +
             "\",\"installer-cli: error: e4\",\"installer-cli: error: e5\"]"},
        {"pm.sh's check",
         [](Sandbox& box) {
             box.out("pm.sh--check", "pm.sh: no package list for the product 'frt'\n");
             box.rc("pm.sh--check", 1);
         },
         "Unable to identify the missing components. Please contact the Tembrel support team for "
         "assistance.",
         "pm.sh: no package list for the product 'frt'", "null"},
        {"pm.sh's installation",
         [](Sandbox& box) {
             packages_to_install(box);
             box.out("pm.sh--install", "pm.sh: TMB_PM_MANAGER=dnf: no such package manager\n");
             box.rc("pm.sh--install", 1);
         },
         "An unknown error occurred while installing the required packages.",
         "pm.sh: TMB_PM_MANAGER=dnf: no such package manager", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        c.setup(box);
        auto run = box.run({"-i", "--result-file=" + result_path()});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.shown + "\n", run.err);
        EXPECT_NE(std::string::npos, box.log().find(": Error: " + c.shown + "\n")) << box.log();
        EXPECT_EQ(quoted(c.detail.empty() ? c.shown : c.shown + "\n" + c.detail),
                  result()["reason"]);
        EXPECT_EQ("null", result()["log_error"]);
        EXPECT_EQ(c.backend_status, result()["backend_exit_status"]);
        EXPECT_EQ(c.backend_errors, result()["backend_errors"]);
    }
}

// A log that takes nothing costs its records without a word; only the result file says why.
TEST_F(CausesTest, ALogThatTakesNothingIsSilentAndNamedInTheResult) {
    struct Case {
        const char* name;
        std::string log;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a full device", "/dev/full", "No space left on device"},
        {"a directory", "/var/log", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        box.rc("installer-cli", 1);
        auto run = box.run({"-i", "--log-path=" + c.log, "--result-file=" + result_path()});
        EXPECT_EQ(1, run.status);
        // The message of the failure is the specified one, naming the log all the same.
        EXPECT_EQ("Error during configuration Tembrel Ferrant for Containers. Look at " + c.log +
                      " for more information.\n",
                  run.err);
        EXPECT_EQ(quoted("cannot write the log " + c.log + ": " + c.why), result()["log_error"]);
    }
    // An empty path asks for no log: nothing is said.
    Sandbox& box = renew_box();
    box.supported_host();
    auto run = box.run({"-i", "--log-path=", "--result-file=" + result_path()});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("null", result()["log_error"]);
}

}  // namespace

// A back-end that leaves its journal with an unfinished job (a rollback it could not finish) may
// have the marker's release aside under other names: the result does not name it as installed,
// neither at an error nor from the handler of a signal.
TEST_F(CausesTest, AnUnfinishedJobLeavesTheReleaseAfterUnknown) {
    const std::string leave_journal =
        "mkdir -p /var/lib/tembrel-frt-agent && printf 'installer-cli journal 1\\nrun x\\n' "
        ">/var/lib/tembrel-frt-agent/journal\n";
    {
        Sandbox& box = renew_box();
        box.supported_host();
        box.install_marker("release 6.9.1\n[program]\n");
        box.script("installer-cli", leave_journal + "exit 1\n");
        auto run = box.run({"-r", "--result-file=" + result_path()});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(quoted("6.9.1"), result()["installed_before"]);
        EXPECT_EQ(quoted("unknown"), result()["installed_after"]);
    }
    {
        Sandbox& box = renew_box();
        box.supported_host();
        box.install_marker("release 6.9.1\n[program]\n");
        // The stand-in names its installer (the lock's holder), then waits to be told.
        box.script("installer-cli",
                   leave_journal +
                       "echo \"$TMB_LOCK_HOLDER\" >\"$FIXTURE_DIR/holder.tmp\" && "
                       "mv \"$FIXTURE_DIR/holder.tmp\" \"$FIXTURE_DIR/holder\"\n"
                       "i=0; while [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n",
                   1);
        sandbox::RunResult run;
        std::thread runner([&] { run = box.run({"-r", "--result-file=" + result_path()}); });
        std::string holder;
        EXPECT_TRUE(sandbox::eventually([&] {
            holder = sandbox::read_file(box.dir() + "/holder");
            return !holder.empty();
        }));
        if (!holder.empty()) {
            EXPECT_EQ(0, kill(std::stoi(holder), SIGTERM));
        }
        runner.join();
        EXPECT_EQ(SIGTERM, run.signal);
        EXPECT_EQ(quoted("unknown"), result()["installed_after"]);
        EXPECT_EQ("143", result()["exit_status"]);
    }
}
