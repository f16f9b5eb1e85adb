// The medium's two check scripts on a sandboxed host: SELinux and disk space. Then what the
// gate makes of the medium and the host when they are not what they promise: a licence that is
// binary, huge, holds a zero byte or is not UTF-8; disk-space output that is huge; rpm answers
// with extra lines, no digits or 40-digit numbers; a back-end that is a directory or a dangling
// link. Each gets an answer the user can read and act on, and nothing crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

// Runs the check scripts directly on the host that HostTest sets up, without the gate around them.
class ChecksTest : public HostTest {};

// getenforce when it says something, else the kernel's file; the machine's own SELinux file
// system is hidden under a tmpfs on /sys/fs.
TEST_F(ChecksTest, SELinuxCountsOnlyWhenEnforcing) {
    // An empty getenforce string and none at all are different cases: the first is a command that
    // runs and prints nothing, the second a command that cannot be found. Both must lead to the
    // kernel's file.
    struct Case {
        const char* name;
        std::optional<std::string> getenforce;  // what it prints; none: not installed
        std::string enforce;                    // makes /sys/fs/selinux/enforce; empty: not there
        int status;
        std::string line;
    };
    const std::string file = "/sys/fs/selinux/enforce";
    // Written with printf, so the file holds the single digit without a newline.
    const std::string one = "printf 1 >" + file, zero = "printf 0 >" + file;
    // Only "Enforcing" gives status 0; permissive, disabled, unknown and not found all give 1. A
    // directory in place of the file makes the read fail even for root, whom file permissions
    // would not stop.
    const std::vector<Case> cases = {
        {"getenforce: enforcing", "Enforcing\n", "", 0, "SELinux: Enforcing\n"},
        {"getenforce: permissive", "Permissive\n", "", 1, "SELinux: Permissive\n"},
        {"getenforce: disabled", "Disabled\n", "", 1, "SELinux: Disabled\n"},
        {"getenforce wins over the file", "Permissive\n", one, 1, "SELinux: Permissive\n"},
        {"getenforce says nothing: the file", "", one, 0, "SELinux: Enforcing\n"},
        {"no getenforce, the file says enforcing", std::nullopt, one, 0, "SELinux: Enforcing\n"},
        {"no getenforce, the file says permissive", std::nullopt, zero, 1, "SELinux: Permissive\n"},
        {"no getenforce, the file says something else", std::nullopt, "printf x >" + file, 1,
         "SELinux: unknown (" + file + " says x)\n"},
        {"no getenforce, the file cannot be read", std::nullopt, "mkdir " + file, 1,
         "SELinux: unknown (" + file + " cannot be read)\n"},
        {"no getenforce, no file", std::nullopt, "", 1, "SELinux: not found\n"},
    };
    // Once is enough for the whole loop: the cases below change what it prints, or hide it behind
    // another PATH.
    host_->shim("getenforce");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 77 stands for a failed preparation. The script itself is expected to return 0 or 1, so
        // the two cannot be mixed up.
        std::string script = "mount -t tmpfs tmpfs /sys/fs || exit 77\n";
        if (!c.enforce.empty()) {
            script += "mkdir /sys/fs/selinux && " + c.enforce + " || exit 77\n";
        }
        if (c.getenforce) {
            host_->box().out("getenforce", *c.getenforce);
        } else {
            // A PATH with cat alone.
            script +=
                "bin=$FIXTURE_DIR/cat-only\n"
                "mkdir -p \"$bin\" && ln -sf \"$(command -v cat)\" \"$bin/cat\" || exit 77\n"
                "PATH=$bin\n";
        }
        auto result = host_->sh(script + "exec ./installer/check_selinux.sh");
        // Stops at a failed preparation, so that it is not reported as a wrong answer of the
        // script.
        ASSERT_NE(77, result.status) << result.err;
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.line, result.out);
        // A file that is missing or cannot be read must not let the error message of cat or the
        // shell through.
        EXPECT_EQ("", result.err);
    }
}

// The script has three answers: 0 for enough room, 2 for too little, and 1 when it cannot tell.
// Silence goes with 0; the other two explain themselves on standard output.
TEST_F(ChecksTest, DiskSpaceIsEnoughHereAndShortOnANearlyFullFileSystem) {
    auto result = host_->run({"./installer/check_disk_space.sh"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("", result.out);

    // The documentation's file system of 1 MiB: too small for the files and the reserve.
    result = host_->sh(
        "mount -t tmpfs -o size=1m tmpfs /usr/share/doc && exec ./installer/check_disk_space.sh");
    EXPECT_EQ(2, result.status) << result.out;
    EXPECT_EQ("Not enough disk space on /usr/share/doc: 1.0 MiB free, 16.0 MiB needed.\n",
              result.out);
    EXPECT_EQ("", result.err);

    // Room that only root may use is no room: ext4 with half its blocks reserved, the rest
    // filled by a user.
    {
        // Half of the 64 MiB is reserved for root, so some 30 MiB remain free to root after nobody
        // has filled the rest. That is more than the 16.0 MiB needed, so a script that counted
        // root's room would wrongly be content. dd is meant to fail on the full file system, hence
        // "|| :" under set -e, and set +e lets the script's own status 2 reach the echo.
        result = host_->sh(
            "set -e; b=$FIXTURE_DIR/reserved; mkdir -p $b; truncate -s 64m $b/img; "
            "mkfs.ext4 -q -F -m 50 -O ^has_journal -E nodiscard $b/img; "
            "mount -o loop $b/img /usr/share/doc; chmod 1777 /usr/share/doc; "
            "setpriv --reuid=nobody --regid=nogroup --clear-groups "
            "dd if=/dev/zero of=/usr/share/doc/fill bs=1M 2>/dev/null || :; "
            "set +e; "
            "./installer/check_disk_space.sh; echo rc=$?; umount /usr/share/doc");
        // The status is read from the echoed line because umount comes last and would give the
        // shell its own.
        EXPECT_TRUE(contains(result.out, "rc=2\n")) << result.out << result.err;
        // Just the start of the figure is compared, as the few blocks left over vary.
        EXPECT_TRUE(contains(result.out, "Not enough disk space on /usr/share/doc: 0."))
            << result.out;
    }

    // From a list that is empty, or that the back-end could not make, it cannot tell.
    const std::vector<std::pair<std::string, std::string>> cannot_tell = {
        {"release 1\n[program]\n- /usr/share/tembrel-frt-agent 0755\n",
         "Cannot tell the disk space needed: the manifest names no file\n"},
        {"[program]\nproduct/gone /usr/share/x 0644\n",
         "Cannot tell the disk space needed: installer-cli: error: "},
    };
    // Kept so that the last part below can put the good Manifest back after the loop and the
    // deletion.
    const std::string manifest = sandbox::read_file(host_->tree() + "/Manifest");
    for (const auto& [text, out] : cannot_tell) {
        host_->box().write_tree_file("Manifest", text);
        result = host_->run({"./installer/check_disk_space.sh"});
        EXPECT_EQ(1, result.status) << text;
        // Compared as a prefix, because the back-end's own error text follows in the second case.
        EXPECT_EQ(0u, result.out.rfind(out, 0)) << result.out;
    }
    host_->box().write_tree_file("Manifest", manifest);

    // Without the Manifest it cannot tell.
    host_->box().remove_tree_path("Manifest");
    result = host_->run({"./installer/check_disk_space.sh"});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(0u, result.out.rfind("Cannot tell the disk space needed: installer-cli: error: "
                                   "cannot read the manifest",
                                   0))
        << result.out;

    // A back-end that answers nothing is no answer.
    host_->box().write_tree_file("Manifest", manifest);
    // This replaces the back-end in the tree for good, so it has to stay the last step of the
    // test. Success without output must be treated like a list without files, not as a need of
    // zero.
    host_->box().write_tree_file("installer-cli", "#!/bin/sh\nexit 0\n", 0755);
    result = host_->run({"./installer/check_disk_space.sh"});
    EXPECT_EQ(1, result.status) << result.out;
    EXPECT_EQ("Cannot tell the disk space needed: the manifest names no file\n", result.out);
}

// Holds no host of its own: the tests make a new Sandbox for each run, because a finished run
// would leave an installation and used-up answers behind.
class GateInputTest : public sandbox::SandboxTest {};

// Whatever the licence holds, its window must come up with title and both buttons, and both
// answers must work. Accepting leads to a finished installation and status 0, declining to status
// 10.
TEST_F(GateInputTest, ALicenceOfAnyContentIsShownAndCanBeAnswered) {
    std::string binary;
    // 7919 leaves 14 when divided by 255, and 14 shares no factor with 255, so the values go
    // through all of 1 to 255 before they repeat. The first two are 14 and 28. Zero is left out
    // because it has a case of its own.
    for (unsigned i = 0; binary.size() < 70000; ++i) {
        binary += static_cast<char>((i * 7919u + 13u) % 255u + 1u);  // every byte but zero
    }
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // The zero-byte text needs its length, 22 + 1 + 10 = 33, or the string would end at the zero;
    // the text after it is not shown. In the UTF-8 case only the readable parts around the bad
    // bytes are checked. Escape characters must appear as ^[ and not reach the terminal, where
    // they would clear the screen. The binary case checks the window alone.
    const std::vector<Case> cases = {
        {"binary", binary, {}, {}},
        {"10 MB", lines_of('L', 10 << 20, 80), {std::string(64, 'L')}, {}},
        {"a zero byte",
         std::string("Before the zero byte.\n\0After it.\n", 33),
         {"Before the zero byte."},
         {"After it."}},
        {"invalid UTF-8",
         "Bad \xff\xfe bytes \xc3\x28 here.\nCut \xe2\x82 off.\n",
         {"Bad ", " bytes ", " here.", " off."},
         {}},
        {"escape sequences",
         "Esc \x1b[2J\x1b[H\x1b]0;T\x07 text.\n",
         {"Esc ^[[2J^[[H", " text."},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool accept : {true, false}) {
            sandbox::Sandbox box;
            box.supported_host();
            box.write_tree_file("LICENSE", c.content);
            sandbox::Screen screen(box, {});
            sandbox::at(screen, "Welcome to", {"Enter"});
            // Waits for the last button to be drawn, so that the pieces are not looked for on a
            // half-painted screen.
            ASSERT_TRUE(screen.wait_for("Decline")) << screen.capture();
            std::vector<std::string> pieces = c.shown;
            pieces.insert(pieces.end(), {"┤ License Agreement ├", "Accept", "Decline"});
            expect_on_screen(screen, pieces);
            for (const auto& piece : c.hidden) {
                EXPECT_EQ(std::string::npos, screen.capture().find(piece)) << piece;
            }
            if (accept) {
                // One step back from " Decline ", where the focus starts, is " Accept ".
                screen.keys({"BTab", "Enter"});
                sandbox::at(screen, "You have successfully completed installing", {"Enter"});
                EXPECT_EQ(0, screen.wait_exit());
            } else {
                screen.keys({"Enter"});  // the focus starts on " Decline "
                EXPECT_EQ(10, screen.wait_exit());
            }
        }
    }
}

// A message too long for the screen is cut inside its window; the window's title and buttons
// stay on the screen.
TEST_F(GateInputTest, ALongDiskSpaceMessageKeepsItsWindowAndButtonsOnTheScreen) {
    const std::string disk = lines_of('D', 10000, 70);
    check_answers({
        {"the disk-space script says 10,000 characters",
         [&](sandbox::Sandbox& box) {
             // Both answers are for the first call alone. When Next makes the gate check again,
             // the second call gets the supported host's usual answer and the installation goes
             // on.
             box.rc("check_disk_space.sh", 2, 1);
             box.out("check_disk_space.sh", disk, 1);
         },
         [](const sandbox::Screen& screen) {
             expect_whole_window(screen, "Not enough disk space", "DDDD", {"Next >", "Cancel"});
             screen.keys({"Enter"});  // checks again: there is room now
             sandbox::at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 10,  // too little disk space ends an unattended run
         [&](const sandbox::RunResult& result, const sandbox::Sandbox&) {
             // Without a screen the message is cut as well: of the 10,000 characters the first
             // 4095 are printed, followed by a newline.
             EXPECT_EQ(disk.substr(0, 4095) + "\n", result.out);
         }},
    });
}

// Odd answers must end in a clear yes or no. A refusal gives status 1, exactly the expected
// message and no run of the back-end; otherwise it runs once.
TEST_F(GateInputTest, OddRpmAnswersAreJudgedByTheirVersionElements) {
    // Forty digits are far more than a 64-bit integer holds, which is 19 or 20, so a plain
    // conversion would overflow. The cases expect such a number to count as new enough, even with
    // a minus sign before it.
    const std::string forty(40, '9');
    struct Case {
        const char* name;
        std::function<void(sandbox::Sandbox&)> answer;
        std::string err;  // empty: the installation goes on
    };
    using sandbox::Sandbox;
    const std::vector<Case> cases = {
        {"the owner query with extra lines",
         [](Sandbox& box) { box.out("rpm", "kestrane-release-4.0.0-464\nwarning: x\n", 1); }, ""},
        {"the release with extra lines",
         [](Sandbox& box) { box.out("rpm", "4.0.0.464\nwarning: 1.2.3\n", 2); }, ""},
        {"an old release with extra lines",
         [](Sandbox& box) { box.out("rpm", "4.0.0.463\nwarning: 9.9\n", 2); }, flow::kOldRelease},
        {"the kernels with extra lines",
         [](Sandbox& box) { box.out("rpm", "warning: db\n2.6.18.028stab060.1\n1.0\n", 3); }, ""},
        {"the running kernel with extra lines",
         [](Sandbox& box) { box.out("uname", "\n2.6.18-028stab060.1\nextra\n"); }, ""},
        {"a release without digits", [](Sandbox& box) { box.out("rpm", "version.release", 2); },
         flow::kOldRelease},
        {"kernels without digits", [](Sandbox& box) { box.out("rpm", "stab.stab\n", 3); },
         flow::kOldKernels},
        {"a running kernel without digits", [](Sandbox& box) { box.out("uname", "stab\n"); },
         flow::kOldRunningKernel},
        {"a release of 40-digit numbers",
         [&](Sandbox& box) { box.out("rpm", forty + "." + forty, 2); }, ""},
        {"a release of 40-digit negative numbers",
         [&](Sandbox& box) { box.out("rpm", "4.0.0.-" + forty, 2); }, ""},
        {"a kernel with a 40-digit number",
         [&](Sandbox& box) { box.out("rpm", "2.6.18.028stab060." + forty + "\n", 3); }, ""},
        {"a kernel whose text element is 40 digits",
         [&](Sandbox& box) { box.out("rpm", "2.6.18." + forty + "stab.1\n", 3); }, ""},
        {"a running kernel of 40-digit numbers",
         [&](Sandbox& box) { box.out("uname", forty + "." + forty + "-028stab060.1\n"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.supported_host();
        // Must come after supported_host(), which gives every question a good answer; the case
        // then spoils one of them.
        c.answer(box);
        auto result = box.run({"-i"});
        EXPECT_EQ(c.err.empty() ? 0 : 1, result.status);
        EXPECT_EQ(c.err, result.err);
        EXPECT_EQ(c.err.empty() ? 1u : 0u, flow::backend_runs(box).size());
    }
}

// The file is judged after following links, so a dangling link is reported as missing and a link
// to a directory as not regular. The same reason must appear on the screen, in the unattended
// output and in the log.
TEST_F(GateInputTest, ABackEndThatIsNoRegularFileEndsTheRunNamingWhy) {
    struct Case {
        const char* name;
        const char* make;  // shell command run in the tree
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a directory", "mkdir installer-cli && touch installer-cli/file", "Not a regular file"},
        {"a dangling link", "ln -s nowhere installer-cli", "No such file or directory"},
        {"a link to a directory", "mkdir elsewhere && ln -s elsewhere installer-cli",
         "Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message =
            "An error occurred when checking archives: \nfile 'installer-cli': " + c.reason;
        for (bool screen_mode : {false, true}) {
            sandbox::Sandbox box;
            box.supported_host();
            // The real back-end has to go first, or mkdir and ln would fail on the existing name.
            box.remove_tree_path("installer-cli");
            ASSERT_EQ(0, system(("cd '" + box.tree() + "' && " + c.make).c_str()));
            if (screen_mode) {
                sandbox::Screen screen(box, {});
                sandbox::at(screen, "Welcome to", {"Enter"});
                // The message has a line break after "archives:", so its two lines are looked for
                // separately on the screen.
                ASSERT_TRUE(screen.wait_for("file 'installer-cli': " + c.reason))
                    << screen.capture();
                expect_on_screen(
                    screen, {"┤ Error ├", "An error occurred when checking archives:", "Exit"});
                screen.keys({"Enter"});
                EXPECT_EQ(1, screen.wait_exit());
            } else {
                auto result = box.run({"-i"});
                EXPECT_EQ(1, result.status);
                EXPECT_EQ(message + "\n", result.err);
            }
            EXPECT_TRUE(
                in_order(box.log(), {": Error: " + message + "\n", ": Exiting with code 1\n"}));
            // No outside command has been called by then: the archives are checked before the host
            // is asked anything.
            EXPECT_TRUE(box.calls().empty());
        }
    }
}

}  // namespace
