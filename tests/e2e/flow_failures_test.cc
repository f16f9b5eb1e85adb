// Every way an unattended run ends early: the gate, the required packages and the back-end
// runs. Each row gives the exact texts, the exit status and what reached the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "e2e/flow_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using namespace flow;
using sandbox::Sandbox;

// Expected by three gate rows: a release file no package owns, a failed release version query and
// a failed uname all end in this one text.
const std::string kNoPlatform =
    "Installation can not be continued.\nThere is no Tembrel Kestrane Containers installed on "
    "the system.\n";
const std::string kUnidentified =
    "Unable to identify the missing components. Please contact the Tembrel support team for "
    "assistance.\n";
// Expected when a failed package installation prints nothing, or when the first entry it prints is
// optional ("o "), even if a mandatory one follows.
const std::string kUnknownInstallError =
    "An unknown error occurred while installing the required packages.\n";
const std::string kBackEndFailed =
    "Error during configuration Tembrel Ferrant for Containers. Look at "
    "/var/log/tembrel-frt-agent.log for more information.\n";

// The rows fill this aggregate by position, so a new field belongs at the end with a default.
// Inserting one earlier shifts the values of the existing rows.
struct Failure {
    const char* name;
    std::vector<std::string> args;
    // Runs after supported_host(), so a row states only what differs from a host on which the run
    // would go on.
    std::function<void(Sandbox&)> setup;
    int status;
    std::string out;
    std::string err;  // also the log's "Error: " record when the status is 1
    // Counts what flow::backend_runs keeps, so --verify and --release calls do not add to it. The
    // default 0 therefore asserts that the run ended before the back-end was started to change
    // something.
    size_t backend_runs = 0;
    // Attempts, not packages: a package manager that stays busy gives 5 here.
    size_t pm_installs = 0;
    bool killed = false;  // the shell that ran the killed command may say so first
};

class FlowFailuresTest : public sandbox::SandboxTest {
  protected:
    // Runs the rows one after another, each in a renewed sandbox, and compares both output streams
    // exactly. Most checks are EXPECTs, so a failing row still reports its other differences and
    // the next rows run; SCOPED_TRACE puts the row's name on each failure.
    void check_failures(const std::vector<Failure>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Sandbox& box = renew_box();
            box.supported_host();
            c.setup(box);
            auto result = box.run(c.args);
            EXPECT_EQ(c.status, result.status);
            EXPECT_EQ(c.out, result.out);
            // The shell's "Killed" line is accepted but not required, and the rest must still
            // match exactly. Rows without the flag get no such tolerance.
            if (c.killed && result.err.rfind("Killed\n", 0) == 0) {
                EXPECT_EQ("Killed\n" + c.err, result.err);
            } else {
                EXPECT_EQ(c.err, result.err);
            }
            EXPECT_EQ(c.backend_runs, backend_runs(box).size());
            EXPECT_EQ(c.pm_installs, box.calls("pm.sh [--install]").size());

            const std::string log = box.log();
            // Starts at the ": " so that whatever the log writes before it in the record is not
            // compared.
            const std::string exit_record =
                ": Exiting with code " + std::to_string(c.status) + "\n";
            // Must stay an ASSERT before the substr: with an empty log, 0 - 22 would wrap around
            // as a size_t and substr would throw. When it fails, it leaves check_failures, so the
            // remaining rows are skipped.
            ASSERT_GE(log.size(), exit_record.size());
            EXPECT_EQ(exit_record, log.substr(log.size() - exit_record.size())) << log;
            // Status 1 puts the same text on standard error and in the log, before the exit
            // record. The disk space rows end with 10, report on standard output and must leave no
            // "Error: " record.
            if (c.status == 1) {
                EXPECT_TRUE(in_order(log, {": Error: " + c.err, exit_record}));
            } else {
                EXPECT_EQ(std::string::npos, log.find(": Error: ")) << log;
            }
            // The comparison of the log's end would also pass if the exit were recorded twice, so
            // the count is checked separately.
            EXPECT_EQ(1u, count(log, "Exiting with code"));
        }
    }
};

// clang-format off
TEST_F(FlowFailuresTest, TheGateEndsTheRun) {
    check_failures({
        {"BackEndMissing", {"-i"}, [](Sandbox& box) { box.remove_tree_path("installer-cli"); },
         1, "", "An error occurred when checking archives: \nfile 'installer-cli': No such file "
                "or directory\n"},
        {"BackEndIsADirectory", {"-i"}, [](Sandbox& box) {
             // The file has to go first, or mkdir would fail because the name exists. A failing
             // ASSERT in the lambda leaves only the lambda, so the row would still run.
             box.remove_tree_path("installer-cli");
             ASSERT_EQ(0, mkdir((box.tree() + "/installer-cli").c_str(), 0755));
         },
         1, "", "An error occurred when checking archives: \nfile 'installer-cli': Not a "
                "regular file\n"},
        {"RemovalOfWhatIsNotInstalled", {"-r"}, [](Sandbox&) {},
         1, "", "Tembrel Ferrant for Containers is not installed\n"},
        {"LicenceMissing", {"-i"}, [](Sandbox& box) { box.remove_tree_path("LICENSE"); },
         1, "", "License agreement file 'LICENSE' cannot be found\n"},
        {"LicenceMissingOnUpgrade", {"-i"}, [](Sandbox& box) {
             // The marker turns -i into an upgrade, which needs the licence file just as a first
             // installation does.
             box.install_marker();
             box.remove_tree_path("LICENSE");
         },
         1, "", "License agreement file 'LICENSE' cannot be found\n"},
        {"NotEnoughDiskSpace", {"-i"}, [](Sandbox& box) {
             // The script's own message is passed on with one more line end, hence the two in the
             // expected text. The next row prints nothing and gets the installer's own sentence.
             box.rc("check_disk_space.sh", 2);
             box.out("check_disk_space.sh", "Only 10 MB free in /opt, 200 MB needed\n");
         },
         10, "Only 10 MB free in /opt, 200 MB needed\n\n", ""},
        {"NotEnoughDiskSpaceWithoutAWord", {"-i"},
         [](Sandbox& box) { box.rc("check_disk_space.sh", 2); },
         10, "There is not enough space on the disk.\n", ""},
        {"ReleaseFileOwnedByNoPackage", {"-i"}, [](Sandbox& box) {
             // The last argument picks the rpm call by its order in gate_calls(): 1 asks for the
             // owner of the release file, 2 for its version, 3 for the kernel packages. Reordering
             // the gate's queries means renumbering these rows.
             box.rc("rpm", 1, 1);
             box.out("rpm", "file /etc/kestrane-release is not owned by any package\n", 1);
         },
         1, "", kNoPlatform},
        {"ReleaseVersionQueryFails", {"-i"}, [](Sandbox& box) { box.rc("rpm", 1, 2); },
         1, "", kNoPlatform},
        {"RunningKernelQueryFails", {"-i"}, [](Sandbox& box) { box.rc("uname", 1); },
         1, "", kNoPlatform},
        {"ReleaseOneBelow", {"-i"}, [](Sandbox& box) { box.out("rpm", "4.0.0.463", 2); },
         1, "", kOldRelease},
        {"ReleaseShorterThanTheMinimum", {"-i"}, [](Sandbox& box) { box.out("rpm", "4.0.0", 2); },
         1, "", kOldRelease},
        {"ReleaseEmpty", {"-i"}, [](Sandbox& box) { box.out("rpm", "", 2); },
         1, "", kOldRelease},
        {"ReleaseStartsWithLetters", {"-i"},
         [](Sandbox& box) { box.out("rpm", "beta.0.0.464", 2); },
         1, "", kOldRelease},
        {"KernelQueryFails", {"-i"}, [](Sandbox& box) { box.rc("rpm", 1, 3); },
         1, "", kOldKernels},
        {"NoKernelPackageReachesTheMinimum", {"-i"}, [](Sandbox& box) {
             // Three near misses of 2.6.18-028stab060.1: an older stab number, a kernel without
             // one, and 060.0, lower only in its last part. The dot before 028 comes from the
             // query's format, where uname has a hyphen.
             box.out("rpm", "2.6.18.028stab053.1\n2.6.18-194.el5\n2.6.18.028stab060.0\n", 3);
         },
         1, "", kOldKernels},
        {"RunningKernelWithoutStab", {"-i"},
         [](Sandbox& box) { box.out("uname", "2.6.18-194.el5\n"); },
         1, "", kOldRunningKernel},
        {"RunningKernelTooOld", {"-i"},
         [](Sandbox& box) { box.out("uname", "2.6.18-028stab053.1\n"); },
         1, "", kOldRunningKernel},
        {"ConflictingLibrary", {"-i"}, [](Sandbox& box) {
             // The answer has to say 64-bit with exit status 0 for the library path the gate asks
             // about.
             box.rc("file", 0);
             box.out("file", "/usr/share/libtknbdmig/libtknbdmig.so.0: ELF 64-bit LSB shared "
                             "object, x86-64, version 1 (SYSV), dynamically linked\n");
         },
         1, "", "Installation can not be continued.\nYou have incompatible 64-bit libtknbdmig "
                "library installed already.\n"},
    });
}

TEST_F(FlowFailuresTest, TheRequiredPackagesEndTheRun) {
    // Captures by value because the returned setup outlives this call; the `out` pointer stays
    // good since the rows pass string literals.
    auto check = [](int rc, const char* out) {
        return [rc, out](Sandbox& box) {
            box.rc("pm.sh--check", rc);
            box.out("pm.sh--check", out);
        };
    };
    auto install = [](int rc, const char* out) {
        return [rc, out](Sandbox& box) {
            // The check has to report a missing package, or the run would not reach the
            // installation that is to fail.
            box.out("pm.sh--check", "m libfoo\n");
            box.rc("pm.sh--install", rc);
            box.out("pm.sh--install", out);
        };
    };
    // Both kinds of package are listed, in the order printed and without their "m " or "o "
    // letter.
    const std::string listed =
        "An error occurred while installing the following packages:\n- libfoo\n- libopt\n\n"
        "Install these packages manually and start the Tembrel Ferrant for Containers "
        "installation again.\n";
    const std::string listed_one =
        "An error occurred while installing the following packages:\n- libfoo\n\n"
        "Install these packages manually and start the Tembrel Ferrant for Containers "
        "installation again.\n";
    // Only check status 124 turns the check's list into advice; with status 1 the same "m libfoo"
    // is ignored. The check failures expect no installation attempt.
    check_failures({
        {"NoPackageManagerAndAMandatoryPackage", {"-i"}, check(124, "m libfoo\no libopt\n"),
         1, kWaitInstall, "Installer cannot detect package manager on your system. Install the "
                          "following packages and rerun Tembrel Ferrant for Containers "
                          "installation:\n- libfoo\n- libopt\n\n"},
        {"CheckFails", {"-i"}, check(1, "m libfoo\n"), 1, kWaitInstall, kUnidentified},
        {"CheckSaysAnotherPackageManagerRuns", {"-i"}, check(123, ""),
         1, kWaitInstall, kUnidentified},
        {"CheckNotFound", {"-i"}, check(127, ""), 1, kWaitInstall, kUnidentified},
        {"CheckKilled", {"-i"}, [](Sandbox& box) { box.script("pm.sh--check", "kill -9 $$\n"); },
         1, kWaitInstall, kUnidentified, 0, 0, true},
        {"InstallFailsWithAMandatoryPackage", {"-i"}, install(1, "m libfoo\no libopt\n"),
         1, kWaitInstall, listed, 0, 1},
        {"InstallFailsWithAnOptionalFirstEntry", {"-i"}, install(2, "o libopt\nm libfoo\n"),
         1, kWaitInstall, kUnknownInstallError, 0, 1},
        {"InstallFailsSilently", {"-i"}, install(1, ""),
         1, kWaitInstall, kUnknownInstallError, 0, 1},
        {"InstallKilled", {"-i"}, [](Sandbox& box) {
             // The list printed before the kill still counts, so the error names libfoo instead of
             // being the unknown one.
             box.out("pm.sh--check", "m libfoo\n");
             box.out("pm.sh--install", "m libfoo\n");
             box.script("pm.sh--install", "kill -9 $$\n");
         },
         1, kWaitInstall, listed_one, 0, 1, true},
        {"AnotherPackageManagerFiveTimesWithAList", {"-i"}, [&](Sandbox& box) {
             // Status 123 repeats the installation up to five times. The first four attempts
             // answer "o busy" and the fifth gives the list, so the expected text shows that the
             // last attempt's output is the one used.
             install(123, "o busy\n")(box);
             box.out("pm.sh--install", "m libfoo\no libopt\n", 5);
         },
         1, kWaitInstall, listed, 0, 5},
        {"AnotherPackageManagerFiveTimes", {"-i"}, install(123, "o busy\n"),
         1, kWaitInstall, kUnknownInstallError, 0, 5},
        {"UpgradeInstallFails", {"-i"}, [&](Sandbox& box) {
             box.install_marker();
             install(1, "")(box);
         },
         1, kWaitUpgrade, kUnknownInstallError, 0, 1},
    });
}

TEST_F(FlowFailuresTest, AFailedBackEndRunEndsTheRunNamingTheLog) {
    const std::string upgrading = kWaitUpgrade;
    // The back-end's own status, be it 1, 3, 255 or a kill, becomes exit status 1 with one text.
    check_failures({
        {"InstallExitsNonZero", {"-i"}, [](Sandbox& box) { box.rc("installer-cli", 1); },
         1, kWaitInstall, kBackEndFailed, 1},
        // Killed from outside: its recovery (the second call) runs before the error.
        {"InstallKilled", {"-i"}, [](Sandbox& box) {
             // Only the first run is killed, so the recovery can succeed and the run still fails.
             // The progress line must not add to the expected standard output.
             box.out("installer-cli", "[ 10%] Copying\n", 1);
             box.script("installer-cli", "kill -9 $$\n", 1);
         },
         1, kWaitInstall, kBackEndFailed, 2, 0, true},
        {"UpgradeFirstRunFails", {"-i"}, [](Sandbox& box) {
             // An upgrade takes two back-end runs; when the first fails, the second must not
             // start, hence a count of 1.
             box.install_marker();
             box.rc("installer-cli", 1, 1);
         },
         1, upgrading, kBackEndFailed, 1},
        {"UpgradeSecondRunFails", {"-i"}, [](Sandbox& box) {
             box.install_marker();
             box.rc("installer-cli", 3, 2);
         },
         1, upgrading, kBackEndFailed, 2},
        {"RemovalFails", {"-r"}, [](Sandbox& box) {
             // Without the marker, -r would be refused by the gate and never reach the back-end.
             box.install_marker();
             box.rc("installer-cli", 255);
         },
         1, kWaitRemove, kBackEndFailed, 1},
        {"NoOptionalPackagesNoticeAfterAFailure", {"-i"}, [](Sandbox& box) {
             // The package step succeeds with libopt left out, which is what the notice would be
             // about. The exact match on standard output proves it is not printed.
             packages_to_install(box);
             box.rc("installer-cli", 1);
         },
         1, kWaitInstall, kBackEndFailed, 1, 1},
    });
}
// clang-format on

}  // namespace
