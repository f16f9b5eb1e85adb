// Unattended installation, upgrade and removal end to end, against the real binary and the
// fixture medium: what runs, in which order, with which arguments, and what is printed and
// logged; and a tree under a path with a blank, with the real medium.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/flow_fixtures.h"
#include "e2e/medium_fixtures.h"
#include "exec/shell_quote.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using namespace flow;
using sandbox::Sandbox;

class FlowUnattendedTest : public sandbox::SandboxTest {};

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(FlowUnattendedTest, InstallRunsTheGateThePackagesAndOneBackEndRun) {
    Sandbox& box = renew_box();
    box.supported_host();
    packages_to_install(box);
    box.out("installer-cli", "Resolving dependencies\n[ 42%] Copying\n[100%] Done\n");

    sandbox::RunOptions options;
    options.env["TMB_WRAPPER_LIBREPO"] = "/srv/repo";  // replaced by the empty value
    auto result = box.run({"-i"}, options);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kWaitInstall + kNotice + "- libopt\n\n" + kInstallDone, result.out);
    EXPECT_EQ(
        concat(
            {gate_calls(), pm_calls(), {call("uname", {"-r"}), backend_call({"-i", "Manifest"})}}),
        box.calls());

    const std::string log = box.log();
    EXPECT_TRUE(in_order(
        log, {
                 ": \n\nTembrel Ferrant for Containers 6.9.23869.1147245 Installer started.\n",
                 ": Unattended install mode.\n",
                 ": execCmd: ./installer/check_selinux.sh 2>&1 [1]\n",
                 ": execCmd: ./installer/check_disk_space.sh 2>&1 [0]\n",
                 ": kestrane-release-4.0.0-464\n",
                 ": execCmd: rpm -qf /etc/kestrane-release 2>&1 [0]\n",
                 ": 4.0.0.464",
                 ": execCmd: rpm -qf --qf '%{version}.%{release}' /etc/kestrane-release [0]\n",
                 ": 2.6.18.028stab060.1\n",
                 ": execCmd: rpm -q --qf '%{version}.%{release}\n' --whatprovides tkkernel [0]\n",
                 ": 2.6.18-028stab060.1\n",
                 ": execCmd: uname -r [0]\n",
                 ": execCmd: file -L /usr/share/libtknbdmig/libtknbdmig.so.0 2>/dev/null | grep -q "
                 "'ELF 64-bit LSB shared object' [1]\n",
                 ": m libfoo\no libopt\n",
                 ": execCmd: ./installer/pm.sh --check frt [0]\n",
                 ": o libopt\n",
                 // The default log path, free of characters special to the shell, as it is.
                 ": execCmd: ./installer/pm.sh --install frt --logfile "
                 "/var/log/tembrel-frt-agent.log [0]\n",
                 ": exec_with_progress: ./installer-cli --verbose "
                 "--logfile=/var/log/tembrel-frt-agent.log --progress "
                 "--define=\"kversion=$(uname -r)\"     -i Manifest 2>&1 0\n",
             }));
    EXPECT_EQ(std::string::npos, log.find("Exiting with code")) << log;
    EXPECT_EQ(std::string::npos, log.find("Error")) << log;
}

TEST_F(FlowUnattendedTest, UpgradeRunsThePackagesOnceThenTheBackEndTwice) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.install_marker();
    packages_to_install(box);
    box.out("installer-cli", "[ 10%] Removing old files\n[100%] Finished\n", 1);
    box.out("installer-cli", "[ 33%] Configuring\n[100%] Finished\n", 2);

    auto result = box.run({"--install"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kWaitUpgrade + kNotice + "- libopt\n\n" + kUpgradeDone, result.out);
    EXPECT_EQ(concat({gate_calls(),
                      pm_calls(),
                      {call("uname", {"-r"}),
                       backend_call({"-e", "--skip-sections", "config", kInstalled}),
                       call("uname", {"-r"}), backend_call({"-i", "Manifest"})}}),
              box.calls());
    const std::string log = box.log();
    EXPECT_TRUE(in_order(log, {": execCmd: " + pm_install_line() + " [0]\n",
                               ": exec_with_progress: " +
                                   backend_line("-e --skip-sections config " + kInstalled) + " 0\n",
                               ": exec_with_progress: " + backend_line("-i Manifest") + " 0\n"}));
    EXPECT_EQ(std::string::npos, log.find("Exiting with code")) << log;
}

TEST_F(FlowUnattendedTest, RemovalRunsOnlyTheBackEndAndNeedsNoLicence) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.install_marker();
    box.remove_tree_path("LICENSE");
    packages_to_install(box);  // never asked
    box.out("installer-cli", "[ 50%] Removing\n[100%] Done\n");

    auto result = box.run({"--remove"});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(kWaitRemove + kRemoveDone, result.out);
    EXPECT_EQ((std::vector<std::string>{call("uname", {"-r"}), backend_call({"-e", kInstalled})}),
              box.calls());
    const std::string log = box.log();
    EXPECT_TRUE(
        in_order(log, {": Unattended install mode.\n",
                       ": exec_with_progress: " + backend_line("-e " + kInstalled) + " 0\n"}));
    EXPECT_EQ(std::string::npos, log.find("Exiting with code")) << log;
}

TEST_F(FlowUnattendedTest, ForceReachesEveryBackEndRunOfEveryAction) {
    struct Case {
        std::vector<std::string> args;
        bool installed;
        std::vector<std::string> backend;
    };
    const std::vector<Case> cases = {
        {{"-i", "-f"}, false, {backend_call({"-i", "Manifest"}, true)}},
        {{"--force", "-i"},
         true,
         {backend_call({"-e", "--skip-sections", "config", kInstalled}, true),
          backend_call({"-i", "Manifest"}, true)}},
        {{"-r", "--force"}, true, {backend_call({"-e", kInstalled}, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Sandbox& box = renew_box();
        box.supported_host();
        if (c.installed) {
            box.install_marker();
        }
        auto result = box.run(c.args);
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ(c.backend, backend_runs(box));
        EXPECT_EQ(c.backend.size(), count(box.log(), "--force -"));
    }
}

// Runs that go on past a check or a package step that does not stop them.
struct GoesOn {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::function<void(const Sandbox&, const sandbox::RunResult&)> check;
};

TEST_F(FlowUnattendedTest, ChecksAndPackageAnswersThatLetTheRunGoOn) {
    auto installs = [](const Sandbox& box) { return box.calls("pm.sh").size() - 1; };
    auto no_notice = [](const sandbox::RunResult& r) {
        EXPECT_EQ(kWaitInstall + kInstallDone, r.out);
    };
    const std::vector<GoesOn> cases = {
        {"SELinuxDetectedIsNotAsked", [](Sandbox& box) { box.rc("check_selinux.sh", 0); },
         [&](const Sandbox&, const sandbox::RunResult& r) { no_notice(r); }},
        {"DiskSpaceUndecided",
         [](Sandbox& box) {
             box.rc("check_disk_space.sh", 1);
             box.out("check_disk_space.sh", "cannot tell\n");
         },
         [&](const Sandbox&, const sandbox::RunResult& r) { no_notice(r); }},
        {"ReleaseFileOfAnotherDistributionEndsTheVersionCheck",
         [](Sandbox& box) { box.out("rpm", "centos-release-5-4.el5\n", 1); },
         [](const Sandbox& box, const sandbox::RunResult&) {
             EXPECT_EQ(1u, box.calls("rpm").size());
             EXPECT_EQ(1u, box.calls("uname").size());  // the back-end's line only
         }},
        {"NewerReleaseByItsSecondElement", [](Sandbox& box) { box.out("rpm", "4.1.0.1", 2); },
         nullptr},
        {"ReleaseLongerThanTheMinimum", [](Sandbox& box) { box.out("rpm", "4.0.0.464.2", 2); },
         nullptr},
        {"OneOfSeveralKernelPackagesIsEnough",
         [](Sandbox& box) {
             box.out("rpm", "2.6.18.028stab053.1\n2.6.18-194.el5\n2.6.32.042stab044.11\n", 3);
         },
         nullptr},
        {"ThirtyTwoBitLibrary",
         [](Sandbox& box) {
             box.rc("file", 0);
             box.out("file",
                     "/usr/share/libtknbdmig/libtknbdmig.so.0: ELF 32-bit LSB shared "
                     "object, Intel 80386\n");
         },
         nullptr},
        {"CheckPrintsOnlyBlanks", [](Sandbox& box) { box.out("pm.sh--check", "  \n\n\t\n"); },
         [&](const Sandbox& box, const sandbox::RunResult& r) {
             EXPECT_EQ(0u, installs(box));
             no_notice(r);
         }},
        {"CheckPrintsOnlyPunctuation", [](Sandbox& box) { box.out("pm.sh--check", "-- ... !!\n"); },
         [&](const Sandbox& box, const sandbox::RunResult&) { EXPECT_EQ(0u, installs(box)); }},
        {"NoPackageManagerAndOnlyAnOptionalFirstEntry",
         [](Sandbox& box) {
             box.rc("pm.sh--check", 124);
             box.out("pm.sh--check", "o libopt\nm libfoo\n");
         },
         [&](const Sandbox& box, const sandbox::RunResult& r) {
             EXPECT_EQ(0u, installs(box));
             no_notice(r);
         }},
        {"OnlyOptionalPackagesAreStillInstalled",
         [](Sandbox& box) { box.out("pm.sh--check", "o libopt\n"); },
         [&](const Sandbox& box, const sandbox::RunResult& r) {
             EXPECT_EQ(1u, installs(box));
             no_notice(r);
         }},
        // Whatever the installation printed is the list: a lone line end gives the notice with
        // an empty list, blanks are shown as they are.
        {"InstallPrintsOnlyALineEnd",
         [](Sandbox& box) {
             box.out("pm.sh--check", "m libfoo\n");
             box.out("pm.sh--install", "\n");
         },
         [&](const Sandbox&, const sandbox::RunResult& r) {
             EXPECT_EQ(kWaitInstall + kNotice + "\n\n" + kInstallDone, r.out);
         }},
        {"InstallPrintsOnlyBlanksAndLineEnds",
         [](Sandbox& box) {
             box.out("pm.sh--check", "m libfoo\n");
             box.out("pm.sh--install", "  \n\t\n \r\n");
         },
         [&](const Sandbox&, const sandbox::RunResult& r) {
             EXPECT_EQ(kWaitInstall + kNotice + "  \n\t\n \r\n\n" + kInstallDone, r.out);
         }},
        {"RetryAfterAnotherPackageManagerKeepsOnlyTheLastOutput",
         [](Sandbox& box) {
             box.out("pm.sh--check", "m libfoo\n");
             box.rc("pm.sh--install", 123, 1);
             box.out("pm.sh--install", "o busy\n", 1);
         },
         [&](const Sandbox& box, const sandbox::RunResult& r) {
             EXPECT_EQ(2u, installs(box));
             no_notice(r);
         }},
        {"FifthAttemptSucceeds",
         [](Sandbox& box) {
             box.out("pm.sh--check", "m libfoo\n");
             for (int n = 1; n <= 4; ++n) {
                 box.rc("pm.sh--install", 123, n);
             }
             box.out("pm.sh--install", "o libopt\n", 5);
         },
         [&](const Sandbox& box, const sandbox::RunResult& r) {
             EXPECT_EQ(5u, installs(box));
             EXPECT_EQ(kWaitInstall + kNotice + "- libopt\n\n" + kInstallDone, r.out);
         }},
        {"BackEndStatusAloneDecides",
         [](Sandbox& box) {
             box.out("installer-cli", "ERROR: something failed\n[100%] error\n");
             box.err("installer-cli", "fatal: it all went wrong\n");
         },
         [&](const Sandbox&, const sandbox::RunResult& r) { no_notice(r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        c.setup(box);
        auto result = box.run({"-i"});
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_EQ(1u, backend_runs(box).size());
        if (c.check) {
            c.check(box, result);
        }
        EXPECT_EQ(std::string::npos, box.log().find("Exiting with code"));
    }
}

// The tree may lie anywhere, also under a directory whose name holds a blank: the installer,
// the back-end and pm.sh of the real medium find their files there and do their work.
TEST_F(FlowUnattendedTest, ATreeUnderAPathWithABlankInstallsAndRemoves) {
    SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
    medium::Host host;
    host.box().supported_host();
    host.box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
    const std::string tree = host.box().dir() + "/a tree";
    ASSERT_EQ(0, system(("cp -a " + shell_quote(host.tree()) + " " + shell_quote(tree)).c_str()));

    auto installed = host.run({tree + "/bin/install", "-i"});
    EXPECT_EQ(0, installed.status) << installed.out << installed.err;
    EXPECT_EQ("", installed.err);
    EXPECT_TRUE(host.exists(medium::kMarker));
    EXPECT_TRUE(host.exists("/usr/share/tembrel-frt-agent/bin/frt-agent"));

    auto removed = host.run({tree + "/bin/install", "-r"});
    EXPECT_EQ(0, removed.status) << removed.out << removed.err;
    EXPECT_FALSE(host.exists(medium::kMarker));
    EXPECT_FALSE(host.exists("/usr/share/tembrel-frt-agent/bin/frt-agent"));
    const std::string log = host.read(medium::kLog);
    EXPECT_EQ(std::string::npos, log.find("Error")) << log;
}

}  // namespace
