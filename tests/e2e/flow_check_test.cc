// --check: the checks of a run, without screens, questions or changes, one line each; the exit
// status says whether the run would go ahead, the result and the log why not. Against the
// fixture medium, in a terminal as well, and against the real one.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/flow_fixtures.h"
#include "e2e/medium_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

// The whole output of a check on a clean, supported host with nothing installed. It is compared
// exactly, so the order of the lines counts as much as their words. The medium line is a warning
// even here, and the run still ends 0: a warning alone refuses nothing.
const std::string kOk =
    "ok back-end: installer-cli is there\n"
    "ok installed: none; an installation would run\n"
    "ok selinux: not detected\n"
    "ok disk-space: enough\n"
    "ok platform: the TKC Linux release is supported\n"
    "ok kernel: an installed kernel and the running one are supported\n"
    "ok conflicting-library: not installed\n"
    "ok packages: nothing is missing\n"
    "warn medium: unsigned; release 6.9.23869.1147245; the Manifest and every file it names are "
    "there\n";

// `text` with the line that begins with `start` replaced by `line`.
std::string with_line(const std::string& text, const std::string& start, const std::string& line) {
    // This finds the first match anywhere in the text, not just at the start of a line, so `start`
    // must be distinctive. A prefix that is not found fails the test and gives the text back
    // unchanged; going on with npos would make the second substr throw.
    size_t at = text.find(start);
    EXPECT_NE(std::string::npos, at) << start;
    if (at == std::string::npos) {
        return text;
    }
    // The tail starts at the old line's newline and keeps it, so `line` is passed without one. The
    // replaced line must end in a newline, or substr throws.
    return text.substr(0, at) + line + text.substr(text.find('\n', at));
}

// The calls of a check on a supported host: every query of the gate and pm.sh's, the tree's
// check, and nothing that changes anything.
std::vector<std::string> check_calls() {
    // The result is compared with the recorded calls as a whole, so this order is part of the
    // expectation: the gate's queries, then the package query, then the tree's check.
    std::vector<std::string> calls = gate_calls();
    calls.push_back(call("pm.sh", {"--check", "frt"}));
    calls.push_back(verify_call());
    return calls;
}

// A log path in real folders, `length` characters long.
std::string deep_path(const std::string& base, size_t length) {
    // Each folder adds 201 characters, the slash and a name of 200, which keeps every name below
    // the usual limit of 255 for one path component. The last name fills the rest. With a base of
    // 30 characters and a length of 4000, 19 folders give 3849, and a slash and 150 letters make
    // 4000.
    std::string path = base;
    while (path.size() + 201 < length) {
        path += "/" + std::string(200, 'd');
    }
    // Only the folders are made here. The log file itself is left for the run to create, so the
    // test can read it back afterwards.
    EXPECT_EQ(0, system(("mkdir -p '" + path + "'").c_str()));
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

class CheckTest : public sandbox::SandboxTest {};

TEST_F(CheckTest, AGoodHostPassesEveryCheckAndNothingChanges) {
    // An installed product changes one line of the output and nothing else: the same calls are
    // expected, and the marker must be there afterwards exactly when it was there before.
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        Sandbox& box = renew_box();
        box.supported_host();
        if (installed) {
            box.install_marker("release 6.9.1\n[program]\n");
        }
        // A known console level is set before the run, so that the comparison after it would show
        // a change.
        box.set_printk("7\t4\t1\t7\n");
        auto result = box.run({"--check"});
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_EQ(installed
                      ? with_line(kOk, "ok installed:", "ok installed: 6.9.1; an upgrade would run")
                      : kOk,
                  result.out);
        // An exact comparison, so one call too many fails the test as surely as a missing one;
        // this is what shows that no installing command was started.
        EXPECT_EQ(check_calls(), box.calls());
        EXPECT_EQ(installed, box.marker_present());
        EXPECT_EQ("7\t4\t1\t7\n", box.printk());
        const std::string log = box.log();
        EXPECT_TRUE(in_order(
            log, {" Installer started.\n", ": Check-only mode: nothing on the host is changed.\n",
                  ": Action: check\n", ": Check: ok back-end: ", ": Check: warn medium: unsigned; ",
                  ": Exiting with code 0\n"}));
        // A check asks no question and ends without the closing record looked for here, so neither
        // text may be in the log.
        EXPECT_EQ(std::string::npos, log.find("Answer to")) << log;
        EXPECT_EQ(std::string::npos, log.find("Run ended")) << log;
    }
}

// One row of the table below. `line` may be just the beginning of the printed line, while `reason`
// is compared whole with the result file. An empty `reason` also sets the expected exit status to
// 0 and the outcome to "checked"; otherwise they are 1 and "refused".
struct Finding {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::string line;    // the check's line as printed
    std::string reason;  // the message the run would end with; empty: it would go ahead
};

TEST_F(CheckTest, EachFindingHasItsLineAndARefusalItsReason) {
    // The final newline belongs to the reason, where the back-end's own error follows on a new
    // line. The printed check is a single line, so the rows below cut that newline off and put a
    // space in its place.
    const std::string tree_damaged =
        "The installation tree is incomplete or damaged, so nothing has been changed. Unpack the "
        "release again and start the installation again.\n";
    const std::vector<Finding> findings = {
        {"BackEndMissing", [](Sandbox& box) { box.remove_tree_path("installer-cli"); },
         "fail back-end: An error occurred when checking archives: file 'installer-cli': No such "
         "file or directory",
         "An error occurred when checking archives: \nfile 'installer-cli': No such file or "
         "directory"},
        {"SELinux", [](Sandbox& box) { box.rc("check_selinux.sh", 0); },
         "warn selinux: SELinux detected. It can block proper work of this software. As a "
         "workaround you may disable SELinux or set it in a permissive mode.",
         ""},
        {"DiskSpaceUndecided", [](Sandbox& box) { box.rc("check_disk_space.sh", 1); },
         "warn disk-space: cannot tell; an installation would go on", ""},
        {"NotEnoughDiskSpace",
         [](Sandbox& box) {
             // Status 2 refuses and status 1 only warns that the space is unknown. What the script
             // prints becomes both the line and the reason; a row further down prints nothing and
             // gets the installer's own sentence.
             box.rc("check_disk_space.sh", 2);
             box.out("check_disk_space.sh", "Only 10 MB free in /opt\n");
         },
         "fail disk-space: Only 10 MB free in /opt", "Only 10 MB free in /opt"},
        {"NoPlatform", [](Sandbox& box) { box.rc("rpm", 1, 1); },
         "fail platform: Installation can not be continued. There is no Tembrel Kestrane "
         "Containers installed on the system.",
         "Installation can not be continued.\nThere is no Tembrel Kestrane Containers installed "
         "on the system."},
        {"OldPlatform", [](Sandbox& box) { box.out("rpm", "4.0.0.463", 2); },
         "fail platform: Installation can not be continued. The currently installed TKC verion",
         kOldRelease.substr(0, kOldRelease.size() - 1)},
        {"OldKernels", [](Sandbox& box) { box.out("rpm", "2.6.18.028stab053.1\n", 3); },
         "fail kernel: Installation can not be continued. The currently installed kernels",
         kOldKernels.substr(0, kOldKernels.size() - 1)},
        {"OldRunningKernel", [](Sandbox& box) { box.out("uname", "2.6.18-028stab053.1\n"); },
         "fail kernel: Installation can not be continued. The currently loaded kernel",
         kOldRunningKernel.substr(0, kOldRunningKernel.size() - 1)},
        {"ForeignReleaseFile", [](Sandbox& box) { box.out("rpm", "centos-release-5-4.el5\n", 1); },
         "ok kernel: not checked on another distribution", ""},
        {"ConflictingLibrary",
         [](Sandbox& box) {
             // Both parts are set: the query succeeds, and its answer describes a 64-bit object.
             box.rc("file", 0);
             box.out("file",
                     "/usr/share/libtknbdmig/libtknbdmig.so.0: ELF 64-bit LSB shared "
                     "object, x86-64\n");
         },
         "fail conflicting-library: Installation can not be continued. You have incompatible "
         "64-bit libtknbdmig library installed already.",
         "Installation can not be continued.\nYou have incompatible 64-bit libtknbdmig library "
         "installed already."},
        {"PackagesMissing", [](Sandbox& box) { packages_to_install(box); },
         "warn packages: missing, an installation would install them: mandatory libfoo; optional "
         "libopt",
         ""},
        {"NoPackageManagerAndAMandatoryPackage",
         [](Sandbox& box) {
             // With status 124 the list is still used: a line with m makes the missing manager a
             // refusal, while a list with only o lines, as in the next row, gives a warning. The
             // reason has one package to a line; the printed check joins them with spaces.
             box.rc("pm.sh--check", 124);
             box.out("pm.sh--check", "m libfoo\no libopt\n");
         },
         "fail packages: Installer cannot detect package manager on your system. Install the "
         "following packages and rerun Tembrel Ferrant for Containers installation: - libfoo - "
         "libopt",
         "Installer cannot detect package manager on your system. Install the following packages "
         "and rerun Tembrel Ferrant for Containers installation:\n- libfoo\n- libopt"},
        {"NoPackageManagerAndOnlyOptionalOnes",
         [](Sandbox& box) {
             box.rc("pm.sh--check", 124);
             box.out("pm.sh--check", "o libopt\n");
         },
         "warn packages: no package manager found; these optional packages are missing and would "
         "not be installed: libopt",
         ""},
        {"PackageQueryFails", [](Sandbox& box) { box.rc("pm.sh--check", 1); },
         "fail packages: Unable to identify the missing components.",
         "Unable to identify the missing components. Please contact the Tembrel support team for "
         "assistance."},
        {"LicenceMissing", [](Sandbox& box) { box.remove_tree_path("LICENSE"); },
         "fail medium: License agreement file 'LICENSE' cannot be found",
         "License agreement file 'LICENSE' cannot be found"},
        {"TreeMissingAFile", [](Sandbox& box) { box.remove_tree_path("product/agent"); },
         "fail medium: " + tree_damaged.substr(0, tree_damaged.size() - 1) +
             " installer-cli: error: Manifest, line 6: product/agent is not a file of the "
             "installation tree ",
         tree_damaged +
             "installer-cli: error: Manifest, line 6: product/agent is not a file of the "
             "installation tree {tree}"},
        {"ABackEndThatCannotCheck",
         [](Sandbox& box) {
             // A back-end that does not know the option says nothing about the tree, so the
             // message differs from that for a damaged one, though both refuse.
             box.rc("installer-cli--verify", 2);
             box.out("installer-cli--verify", "installer-cli: unknown option --verify\n");
         },
         "fail medium: The installation program could not check the installation tree, so "
         "nothing has been changed. installer-cli: unknown option --verify",
         "The installation program could not check the installation tree, so nothing has been "
         "changed.\ninstaller-cli: unknown option --verify"},
        // Several refusals: the reason is the one the run would meet first.
        {"LowDiskAndAnOldPlatform",
         [](Sandbox& box) {
             // The line looked for is the platform's and the reason is the disk's: the checks go
             // on after the first refusal, and a later one does not replace the reason.
             box.rc("check_disk_space.sh", 2);
             box.out("rpm", "4.0.0.463", 2);
         },
         "fail platform: Installation can not be continued.",
         "There is not enough space on the disk."},
        // Found last, met first: the licence comes before the disk-space check.
        {"LowDiskAndNoLicence",
         [](Sandbox& box) {
             box.rc("check_disk_space.sh", 2);
             box.remove_tree_path("LICENSE");
         },
         "fail medium: License agreement file 'LICENSE' cannot be found",
         "License agreement file 'LICENSE' cannot be found"},
        {"AMissingFileAndALogPathTooLongForTheBackEnd",
         [](Sandbox& box) { box.remove_tree_path("product/agent"); },
         "fail back-end: The command "
         "line of the installation program would be longer than 4095 characters",
         "The command line of the installation program would be longer than 4095 characters and "
         "cannot be run. Give a shorter --log-path."},
    };
    for (const auto& f : findings) {
        SCOPED_TRACE(f.name);
        Sandbox& box = renew_box();
        box.supported_host();
        f.setup(box);
        std::vector<std::string> args = {"--check", "--result-file", box.dir() + "/check.json"};
        std::string log = kLog;
        // The row is recognised by its name, since the path depends on this sandbox's folder;
        // renaming the row would run it with the ordinary log. The back-end line is measured with
        // an empty log path and the path fills the rest: if that line had 95 characters, the path
        // would get 4001, and the whole would be 4096, one over the limit.
        if (std::string(f.name).find("LogPathTooLong") != std::string::npos) {
            // One character more than the installation's back-end line can take.
            log = deep_path(box.dir() + "/logs",
                            4095 - backend_line("-i Manifest", false, "").size() + 1);
            args.push_back("--log-path");
            args.push_back(log);
        }
        auto result = box.run(args);
        EXPECT_EQ(f.reason.empty() ? 0 : 1, result.status) << result.out << result.err;
        // A refusal is told in the check's line and in the result file, so standard error stays
        // empty for the refused rows too.
        EXPECT_EQ("", result.err);
        // The newline put before both texts ties the match to the start of a line and lets the
        // first line match as well.
        EXPECT_NE(std::string::npos, ("\n" + result.out).find("\n" + f.line)) << result.out;
        // Every check has its line, whatever the others found.
        for (const char* name : {"back-end", "installed", "selinux", "disk-space", "platform",
                                 "kernel", "conflicting-library", "packages", "medium"}) {
            EXPECT_NE(std::string::npos, result.out.find(" " + std::string(name) + ": "))
                << name << "\n"
                << result.out;
        }
        // Nine names and nine newlines: a reason of several lines, such as the package list, must
        // have been folded into one.
        EXPECT_EQ(9u, count(result.out, "\n"));
        auto fields = result_fields(box.dir() + "/check.json");
        // The table is built before the sandbox exists, so the tree's path is filled in here. The
        // 6 is the length of the placeholder, and only its first occurrence is replaced.
        const std::string reason = [&] {  // {tree}: the sandbox's installation tree
            std::string text = f.reason;
            if (const size_t at = text.find("{tree}"); at != std::string::npos) {
                text.replace(at, 6, box.tree());
            }
            return text;
        }();
        // A missing reason is the bare JSON null, not a quoted string.
        EXPECT_EQ(f.reason.empty() ? "null" : quoted(reason), fields["reason"]);
        EXPECT_EQ(quoted(f.reason.empty() ? "checked" : "refused"), fields["outcome"]);
        EXPECT_EQ(0u, box.calls("pm.sh [--install]").size());
        // The tree's check also calls the back-end but is not counted among these runs; zero means
        // that no job was started.
        EXPECT_EQ(0u, backend_runs(box).size());
        // The row with the long path wrote its log there, so that file is read instead of the
        // usual one.
        const std::string text = log == kLog ? box.log() : sandbox::read_file(log);
        EXPECT_TRUE(in_order(
            text, {f.reason.empty() ? ": Exiting with code 0\n" : ": Exiting with code 1\n"}));
        EXPECT_EQ(std::string::npos, text.find("Run ended")) << text;
    }
}

// A removal needs the back-end and an installed product, nothing else.
TEST_F(CheckTest, WithRemoveOnlyWhatARemovalNeedsIsChecked) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        Sandbox& box = renew_box();
        box.supported_host();
        if (installed) {
            box.install_marker("release 6.9.1\n");
        }
        // Without the licence an installation would be refused, so a passing removal check shows
        // that it is not looked at.
        box.remove_tree_path("LICENSE");
        auto result = box.run({"--check", "--remove"});
        EXPECT_EQ(installed ? 0 : 1, result.status);
        // The output is compared whole: these two lines and no other check's, also when the second
        // one fails.
        EXPECT_EQ("ok back-end: installer-cli is there\n" +
                      std::string(installed ? "ok installed: 6.9.1; a removal would run\n"
                                            : "fail installed: Tembrel Ferrant for Containers is "
                                              "not installed\n"),
                  result.out);
        EXPECT_EQ("", result.err);
        // Not even the package query or the tree's check is called; the back-end is only looked
        // for.
        EXPECT_TRUE(box.calls().empty());
        EXPECT_EQ(installed, box.marker_present());
    }
}

// Started from a terminal the check opens no screen and leaves the console level alone; it is
// unattended by nature.
TEST_F(CheckTest, InATerminalItPrintsItsLinesAndOpensNoScreen) {
    box().supported_host();
    box().set_printk("7\t4\t1\t7\n");
    sandbox::RunOptions options;
    // The screen is captured after the program has ended, so its pane must outlive it.
    options.keep_pane = true;
    Screen screen(box(), {"--check"}, 120, 30, options);
    EXPECT_EQ(0, screen.wait_exit());
    const std::string shot = screen.capture();
    // Only the beginnings of two lines are looked for, as the longer lines do not fit in 120
    // columns.
    EXPECT_TRUE(
        in_order(shot, {"ok back-end: installer-cli is there", "warn medium: unsigned; release"}))
        << shot;
    EXPECT_EQ(std::string::npos, shot.find(kHeader)) << shot;
    EXPECT_EQ("7\t4\t1\t7\n", box().printk());
    EXPECT_EQ(std::string::npos, box().log().find("Failed to setup console")) << box().log();
}

// The real medium: pm.sh's query and the back-end's check of the tree, as they are shipped.
TEST_F(CheckTest, TheRealMediumChecksItsOwnTree) {
    SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
    medium::Host host;
    host.box().supported_host();
    // The real pm.sh answers here, so the list names a package that a host with dpkg has
    // installed; nothing is then missing.
    host.box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
    auto good = host.installer({"--check"});
    EXPECT_EQ(0, good.status) << good.out << good.err;
    EXPECT_NE(std::string::npos, good.out.find("\nok packages: nothing is missing\n")) << good.out;
    EXPECT_NE(std::string::npos,
              good.out.find("\nwarn medium: unsigned; release 6.9.23869.1147245; the "
                            "Manifest and every file it names are there\n"))
        << good.out;

    // The file is removed from the same host after a good check, so it is the only difference
    // between the two runs.
    host.box().remove_tree_path("product/doc/README");
    auto damaged = host.installer({"--check"});
    EXPECT_EQ(1, damaged.status);
    EXPECT_TRUE(in_order(damaged.out, {"\nfail medium: The installation tree is incomplete or "
                                       "damaged, so nothing has been changed.",
                                       " installer-cli: error: ", "product/doc/README"}))
        << damaged.out;
    // Neither the passing check nor the refused one may have installed anything.
    EXPECT_FALSE(host.exists(medium::kMarker));
}

}  // namespace
