// --result-file: the JSON object written at every end of a run once the command line was
// accepted, in both modes, read back by a strict JSON reader; a file that cannot be written;
// relative paths taken from the tree's top, and handed on as given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "e2e/flow_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace flow;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

const std::string kRelease = quoted(sandbox::kTreeRelease);
const std::string kBackEndFailed =
    "Error during configuration Tembrel Ferrant for Containers. Look at "
    "/var/log/tembrel-frt-agent.log for more information.";
const std::string kNoPlatformAnswer = "file /etc/kestrane-release is not owned by any package\n";

// A fixture script line that holds the fixture until the test creates the file `name`.
std::string hold_until(const std::string& name) {
    return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
           "\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n";
}

class ResultFileTest : public sandbox::SandboxTest {
  protected:
    std::string result_path() const { return box().dir() + "/result.json"; }

    // Every member in `expected` has that value, and those of every result are there.
    void expect_result(const std::map<std::string, std::string>& expected) const {
        const auto fields = result_fields(result_path());
        ASSERT_EQ(0u, fields.count("unreadable")) << fields.at("unreadable") << "\n"
                                                  << sandbox::read_file(result_path());
        for (const char* key :
             {"product", "version", "action", "outcome", "exit_status", "installed_before",
              "installed_after", "reason", "optional_packages_missing", "log"}) {
            EXPECT_EQ(1u, fields.count(key)) << key;
        }
        EXPECT_EQ(quoted("Tembrel Ferrant for Containers"), fields.at("product"));
        EXPECT_EQ(kRelease, fields.at("version"));
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(value, fields.count(key) ? fields.at(key) : "(missing)") << key;
        }
        // No temporary file is left beside it.
        EXPECT_EQ("", sandbox::command_output("ls -A '" + box().dir() + "' | grep '^\\.result'"));
    }
};

struct End {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Sandbox&)> setup;
    int status;
    std::map<std::string, std::string> expected;
};

TEST_F(ResultFileTest, EveryEndOfAnUnattendedRunWritesItsResult) {
    const std::string before = "release 6.9.1\n[program]\n";
    const std::vector<End> ends = {
        {"InstallCompleted",
         {"-i"},
         [](Sandbox& box) {
             box.script("installer-cli", kKeepsMarker);
             packages_to_install(box);
         },
         0,
         {{"action", quoted("install")},
          {"outcome", quoted("completed")},
          {"exit_status", "0"},
          {"installed_before", "null"},
          {"installed_after", kRelease},
          {"reason", "null"},
          {"optional_packages_missing", "[\"libopt\"]"},
          {"log", quoted(kLog)}}},
        {"UpgradeCompleted",
         {"-i"},
         [&](Sandbox& box) {
             box.install_marker(before);
             box.script("installer-cli", kKeepsMarker);
         },
         0,
         {{"action", quoted("upgrade")},
          {"outcome", quoted("completed")},
          {"installed_before", quoted("6.9.1")},
          {"installed_after", kRelease},
          {"optional_packages_missing", "[]"}}},
        {"UpgradeOfAReleaseThatNamesNone",
         {"-i"},
         [](Sandbox& box) {
             box.install_marker("installed\n");
             box.script("installer-cli", kKeepsMarker);
         },
         0,
         {{"installed_before", quoted("unknown")}, {"installed_after", kRelease}}},
        {"RemovalCompleted",
         {"-r"},
         [&](Sandbox& box) {
             box.install_marker(before);
             box.script("installer-cli", kKeepsMarker);
         },
         0,
         {{"action", quoted("remove")},
          {"outcome", quoted("completed")},
          {"installed_before", quoted("6.9.1")},
          {"installed_after", "null"}}},
        {"OptionalPackagesWithoutAPackageManager",
         {"-i"},
         [](Sandbox& box) {
             box.rc("pm.sh--check", 124);
             box.out("pm.sh--check", "o rsync\no qemu-img\n");
         },
         0,
         {{"optional_packages_missing", "[\"rsync\",\"qemu-img\"]"}}},
        {"RefusedByThePlatform",
         {"-i"},
         [](Sandbox& box) { box.out("rpm", "4.0.0.463", 2); },
         1,
         {{"action", quoted("install")},
          {"outcome", quoted("refused")},
          {"exit_status", "1"},
          {"reason", quoted(kOldRelease.substr(0, kOldRelease.size() - 1))},
          {"installed_after", "null"}}},
        {"RefusedRemovalOfWhatIsNotInstalled",
         {"-r"},
         [](Sandbox&) {},
         1,
         {{"action", quoted("remove")},
          {"outcome", quoted("refused")},
          {"reason", quoted("Tembrel Ferrant for Containers is not installed")}}},
        {"RefusedByThePackageQuery",
         {"-i"},
         [](Sandbox& box) { box.rc("pm.sh--check", 1); },
         1,
         {{"outcome", quoted("refused")},
          {"reason", quoted("Unable to identify the missing components. Please contact the "
                            "Tembrel support team for assistance.")}}},
        {"FailedPackageInstallation",
         {"-i"},
         [&](Sandbox& box) {
             box.install_marker(before);
             box.out("pm.sh--check", "m libfoo\n");
             box.rc("pm.sh--install", 1);
         },
         1,
         {{"action", quoted("upgrade")},
          {"outcome", quoted("failed")},
          {"reason", quoted("An unknown error occurred while installing the required packages.")},
          {"installed_before", quoted("6.9.1")},
          {"installed_after", quoted("6.9.1")}}},
        {"FailedBackEnd",
         {"-i"},
         [](Sandbox& box) { box.rc("installer-cli", 1); },
         1,
         {{"outcome", quoted("failed")}, {"reason", quoted(kBackEndFailed)}}},
        {"NotEnoughSpace",
         {"-i"},
         [](Sandbox& box) {
             box.rc("check_disk_space.sh", 2);
             box.out("check_disk_space.sh", "Only 10 MB free in /opt\n");
         },
         10,
         {{"outcome", quoted("not-enough-space")},
          {"exit_status", "10"},
          {"reason", quoted("Only 10 MB free in /opt")}}},
        // A message with bytes that JSON must escape or cannot take as they are.
        {"AReasonWithControlCharactersAndBrokenUtf8",
         {"-i"},
         [](Sandbox& box) {
             box.rc("check_disk_space.sh", 2);
             box.out("check_disk_space.sh", "full \x1b[1m\"x\"\\ \xff\x01\n");
         },
         10,
         {{"reason", "\"full \\u001b[1m\\\"x\\\"\\\\ \xef\xbf\xbd\\u0001\""}}},
        {"CheckedAndWouldGoAhead",
         {"--check"},
         [](Sandbox&) {},
         0,
         {{"action", quoted("check")}, {"outcome", quoted("checked")}, {"reason", "null"}}},
        {"CheckedAndWouldBeRefused",
         {"--check", "-r"},
         [](Sandbox&) {},
         1,
         {{"action", quoted("check")},
          {"outcome", quoted("refused")},
          {"reason", quoted("Tembrel Ferrant for Containers is not installed")},
          {"checks",
           "[{\"name\":\"back-end\",\"status\":\"ok\",\"detail\":\"installer-cli is there\"},"
           "{\"name\":\"installed\",\"status\":\"fail\",\"detail\":\"Tembrel Ferrant for "
           "Containers is not installed\"}]"}}},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        Sandbox& box = renew_box();
        box.supported_host();
        end.setup(box);
        std::vector<std::string> args = end.args;
        args.push_back("--result-file=" + result_path());
        auto result = box.run(args);
        EXPECT_EQ(end.status, result.status) << result.err;
        std::map<std::string, std::string> expected = end.expected;
        expected["exit_status"] = std::to_string(end.status);
        expect_result(expected);
        // The outcome is the result file's: the log has no record of it.
        EXPECT_EQ(std::string::npos, box.log().find("Run ended")) << box.log();
    }
}

// Started by a user other than root, the run ends before its start is logged; its result says
// why.
TEST_F(ResultFileTest, ARunThatIsNotRootIsRefusedWithItsReason) {
    const std::string dir = box().dir() + "/nobody";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
    ASSERT_EQ(0, chmod(dir.c_str(), 0777));
    sandbox::RunOptions nobody;
    nobody.as_nobody = true;
    const std::string path = dir + "/result.json";
    auto result = box().run({"-i", "--result-file", path}, nobody);
    EXPECT_EQ(2, result.status);
    auto fields = result_fields(path);
    EXPECT_EQ(quoted("refused"), fields["outcome"]);
    EXPECT_EQ("2", fields["exit_status"]);
    EXPECT_EQ(quoted(box().tree() + "/bin/install can be run only as root"), fields["reason"]);
}

// A result file that cannot be written is said on standard error; the run's status stays, in
// both modes.
TEST_F(ResultFileTest, AResultFileThatCannotBeWrittenChangesNoStatus) {
    const std::string path = box().dir() + "/missing/result.json";
    const std::string said =
        ": cannot write the result file " + path + ": No such file or directory\n";
    box().supported_host();
    auto result = box().run({"-i", "--result-file", path});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(box().tree() + "/bin/install" + said, result.err);
    EXPECT_TRUE(in_order(
        box().log(), {": Cannot write the result file " + path + ": No such file or directory\n"}));

    Sandbox& screen_box = renew_box();
    screen_box.supported_host();
    sandbox::RunOptions options;
    options.keep_pane = true;
    Screen screen(screen_box, {"--result-file", path}, 80, 24, options);
    at(screen, kWelcome, {"Tab", "Enter"});  // "Cancel"
    at(screen, kConfirm, {"Tab", "Enter"});  // " Yes "
    EXPECT_EQ(10, screen.wait_exit());
    EXPECT_TRUE(screen.wait_for("cannot write the result file")) << screen.capture();
}

// A relative --log-path and --result-file name files in the tree's top, the working directory
// from the start on, wherever the installer was started (also from a directory that is gone);
// pm.sh and the back-end are given the log path as it was typed, and the result names the log
// whole.
TEST_F(ResultFileTest, RelativePathsAreTakenFromTheTreesTop) {
    for (bool start_gone : {false, true}) {
        SCOPED_TRACE(start_gone ? "started in a directory that is gone" : "started elsewhere");
        Sandbox& box = renew_box();
        box.supported_host();
        packages_to_install(box);
        const std::string start = box.dir() + "/start";
        ASSERT_EQ(0, mkdir(start.c_str(), 0755));
        ASSERT_EQ(0, mkdir((start + "/logs").c_str(), 0755));
        ASSERT_EQ(0, mkdir((box.tree() + "/logs").c_str(), 0755));
        sandbox::RunOptions options;
        std::vector<std::string> args = {"-i", "--log-path", "logs/run.log",
                                         "--result-file=result.json"};
        if (start_gone) {
            options.program = "/bin/sh";
            args.insert(args.begin(), {"-c",
                                       "mkdir \"$GONE\" && cd \"$GONE\" && rmdir \"$GONE\" && "
                                       "exec \"$0\" \"$@\"",
                                       box.tree() + "/bin/install"});
            options.env["GONE"] = box.dir() + "/gone";
        } else {
            options.cwd = start;
        }
        auto result = box.run(args, options);
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        const std::string log = box.tree() + "/logs/run.log";
        EXPECT_TRUE(in_order(sandbox::read_file(log),
                             {" Installer started.\n", ": Unattended install mode.\n",
                              ": execCmd: ./installer/pm.sh --install frt --logfile "
                              "logs/run.log [0]\n"}));
        EXPECT_EQ(pm_calls("logs/run.log"), box.calls("pm.sh"));
        EXPECT_EQ(
            (std::vector<std::string>{backend_call({"-i", "Manifest"}, false, "logs/run.log")}),
            backend_runs(box));
        EXPECT_EQ(quoted(log), result_fields(box.tree() + "/result.json")["log"]);
        EXPECT_EQ("", sandbox::command_output("find '" + start + "' -type f"));
        EXPECT_EQ("", box.log());
    }
}

// Ended by a fatal signal, in either mode: the result is written from the handler.
TEST_F(ResultFileTest, AFatalSignalWritesTheResultFromItsHandler) {
    for (bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "screen mode");
        Sandbox& box = renew_box();
        box.supported_host();
        box.install_marker("release 6.9.1\n");
        packages_to_install(box);
        box.script("pm.sh--install", hold_until("never"));
        std::vector<std::string> args = {"--result-file=" + result_path()};
        if (unattended) {
            args.push_back("-i");
        }
        // Never under valgrind, whose own process would take the signal.
        sandbox::RunOptions options;
        options.program = box.tree() + "/bin/install";
        Screen screen(box, args, 80, 24, options);
        if (!unattended) {
            at(screen, kWelcome, {"Enter"});
            at(screen, kActions, {"Enter"});
            at(screen, "Sample licence text.", {"BTab", "Enter"});
            at(screen, kQuestion, {"Enter"});
        }
        ASSERT_TRUE(screen.wait_for(unattended ? kWaitUpgrade.substr(0, 20) : kSpinnerSentence))
            << screen.capture();
        const int pid = screen.pid();
        ASSERT_LT(0, pid);
        ASSERT_EQ(0, kill(pid, SIGTERM));
        EXPECT_EQ(143, screen.wait_exit());
        expect_result({{"action", quoted("upgrade")},
                       {"outcome", quoted("failed")},
                       {"exit_status", "143"},
                       {"installed_before", quoted("6.9.1")},
                       {"installed_after", quoted("6.9.1")},
                       {"reason", quoted("Ended by signal 15")}});
        EXPECT_TRUE(in_order(box.log(), {": Exiting on signal 15\n"}));
        EXPECT_EQ(std::string::npos, box.log().find("Run ended")) << box.log();
    }
}

// A pm.sh that ends the installer with SIGTERM, as a signal from anywhere would, once it has
// run `first` (as root).
std::string signal_the_installer_after(const std::string& first) {
    return first + "kill -TERM \"$TMB_LOCK_HOLDER\"\n";
}

// The installer with `args`, in a /var/tmp of the run's own made by `prepare`; what /var/tmp then
// holds is listed in the file `listing`, and its result copied to `result`. Standard error is
// the installer's own, without the shell's word on how it ended.
sandbox::RunResult run_in_var_tmp(const Sandbox& box, const std::string& prepare,
                                  const std::vector<std::string>& args, const std::string& listing,
                                  const std::string& result) {
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    std::vector<std::string> command = {
        "-c",
        prepare + " || exit 77\n\"$0\" \"$@\" 2>" + listing + ".err; rc=$?\nls -A /var/tmp >" +
            listing + "; cp /var/tmp/r.json " + result + " 2>/dev/null\nexit $rc",
        box.tree() + "/bin/install"};
    command.insert(command.end(), args.begin(), args.end());
    sandbox::RunResult run = box.run(command, options);
    run.err = sandbox::read_file(listing + ".err");
    const std::string shell_says = "Terminated\n";  // after the installer's own lines
    if (run.err.size() >= shell_says.size() &&
        run.err.compare(run.err.size() - shell_says.size(), shell_says.size(), shell_says) == 0) {
        run.err.resize(run.err.size() - shell_says.size());
    }
    return run;
}

// Another user who may write where the result goes (a sticky /var/tmp, as /tmp is) plants the
// result of a complete run, and folders at the names that the installer's process id would give
// a temporary file: the run that a signal ends still writes its own result there.
TEST_F(ResultFileTest, WhatAnotherUserPlantsDoesNotOutliveARunEndedByASignal) {
    SANDBOX_REQUIRE_TOOL("setpriv", "the other user is nobody");
    box().supported_host();
    packages_to_install(box());
    box().script("pm.sh--install",
                 signal_the_installer_after(
                     "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cd /var/tmp && "
                     "mkdir .r.json.$0.signal .r.json.$0 && "
                     "echo \"{\\\"outcome\\\": \\\"completed\\\", \\\"exit_status\\\": 0}\" "
                     ">r.json' \"$TMB_LOCK_HOLDER\"\n"));
    const std::string listing = box().dir() + "/listing";
    auto result = run_in_var_tmp(box(), "mount -t tmpfs -o mode=1777 tmpfs /var/tmp",
                                 {"-i", "--result-file=/var/tmp/r.json"}, listing, result_path());
    EXPECT_EQ(143, result.status) << result.err;
    expect_result({{"outcome", quoted("failed")},
                   {"exit_status", "143"},
                   {"reason", quoted("Ended by signal 15")}});
    EXPECT_EQ("", result.err);
    // The planted folders are left to their owner; nothing of the installer's is left.
    EXPECT_EQ(3u, sandbox::count(sandbox::read_file(listing), "\n")) << sandbox::read_file(listing);
}

// A result file that cannot be written (a full file system) is said on standard error, whether
// the run ends by itself or by a signal, and the result of an earlier run there is removed, so
// that it is not taken for this run's.
TEST_F(ResultFileTest, AResultThatCannotBeWrittenTakesTheEarlierOneWithIt) {
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "ended by a signal" : "a complete run");
        Sandbox& box = renew_box();
        box.supported_host();
        if (signalled) {
            packages_to_install(box);
            box.script("pm.sh--install", signal_the_installer_after(""));
        }
        const std::string listing = box.dir() + "/listing";
        auto result =
            run_in_var_tmp(box,
                           "mount -t tmpfs -o size=64k tmpfs /var/tmp && "
                           "echo '{\"outcome\": \"completed\"}' >/var/tmp/r.json && "
                           "{ dd if=/dev/zero of=/var/tmp/fill bs=4k 2>/dev/null; :; }",
                           {"-i", "--result-file=/var/tmp/r.json"}, listing, result_path());
        EXPECT_EQ(signalled ? 143 : 0, result.status) << result.err;
        EXPECT_EQ(box.tree() +
                      "/bin/install: cannot write the result file /var/tmp/r.json: No space left "
                      "on device\n",
                  result.err);
        EXPECT_EQ("fill\n", sandbox::read_file(listing));
        EXPECT_TRUE(in_order(box.log(), {": Cannot write the result file /var/tmp/r.json: No "
                                         "space left on device\n"}));
    }
}

struct ScreenEnd {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::function<void(const Screen&)> drive;  // from the welcome screen to the end
    int status;
    std::map<std::string, std::string> expected;
};

TEST_F(ResultFileTest, EveryEndOfAScreenRunWritesItsResult) {
    auto licence = [](const Screen& screen) {
        at(screen, kWelcome, {"Enter"});
        at(screen, "Sample licence text.", {"BTab", "Enter"});
    };
    const std::vector<ScreenEnd> ends = {
        {"Completed",
         [](Sandbox& box) { box.script("installer-cli", kKeepsMarker); },
         [&](const Screen& screen) {
             licence(screen);
             at(screen, kInstallTitle, {"Enter"});
         },
         0,
         {{"action", quoted("install")},
          {"outcome", quoted("completed")},
          {"installed_after", kRelease}}},
        {"CancelledAtTheWelcome",
         [](Sandbox&) {},
         [](const Screen& screen) {
             at(screen, kWelcome, {"Tab", "Enter"});
             at(screen, kConfirm, {"Tab", "Enter"});
         },
         10,
         {{"outcome", quoted("cancelled")}, {"reason", "null"}}},
        {"CancelledAtTheActionList",
         [](Sandbox& box) { box.install_marker("release 6.9.1\n"); },
         [](const Screen& screen) {
             at(screen, kWelcome, {"Enter"});
             at(screen, kActions, {"Tab", "Tab", "Enter"});
             at(screen, kConfirm, {"Tab", "Enter"});
         },
         10,
         {{"action", quoted("upgrade")}, {"outcome", quoted("cancelled")}}},
        {"Declined",
         [](Sandbox&) {},
         [](const Screen& screen) {
             at(screen, kWelcome, {"Enter"});
             at(screen, "Sample licence text.", {"Enter"});  // " Decline "
         },
         10,
         {{"outcome", quoted("declined")}, {"reason", "null"}}},
        {"NotEnoughSpace",
         [](Sandbox& box) {
             box.rc("check_disk_space.sh", 2);
             box.out("check_disk_space.sh", "Only 1 MB free in /opt\n");
         },
         [&](const Screen& screen) {
             licence(screen);
             at(screen, "Only 1 MB free in /opt", {"Tab", "Enter"});
             at(screen, kConfirm, {"Tab", "Enter"});
         },
         10,
         {{"outcome", quoted("not-enough-space")}, {"reason", quoted("Only 1 MB free in /opt")}}},
        {"Refused",
         [](Sandbox& box) { box.out("rpm", "4.0.0.463", 2); },
         [&](const Screen& screen) {
             licence(screen);
             at(screen, "The currently installed TKC verion", {"Enter"});
         },
         1,
         {{"outcome", quoted("refused")},
          {"reason", quoted(kOldRelease.substr(0, kOldRelease.size() - 1))}}},
        {"Failed",
         [](Sandbox& box) { box.rc("installer-cli", 1); },
         [&](const Screen& screen) {
             licence(screen);
             at(screen, "Error during configuration", {"Enter"});
         },
         1,
         {{"outcome", quoted("failed")}, {"reason", quoted(kBackEndFailed)}}},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        Sandbox& box = renew_box();
        box.supported_host();
        end.setup(box);
        Screen screen(box, {"--result-file", result_path()});
        end.drive(screen);
        EXPECT_EQ(end.status, screen.wait_exit());
        std::map<std::string, std::string> expected = end.expected;
        expected["exit_status"] = std::to_string(end.status);
        expect_result(expected);
    }
}

}  // namespace
