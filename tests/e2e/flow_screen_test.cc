// The whole run in screen mode, in a real terminal: the typical interactive upgrade, a cancel
// at each question, the declined licence, the disk-space retry and a failed back-end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "e2e/flow_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using namespace flow;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

// Only the opening words of each message are kept, enough to tell which dialog is up; the rest of
// its text is not checked through these constants.
const char* const kLicence = "Sample licence text.";
const char* const kSELinux = "SELinux detected. It can block proper work";
const char* const kRetry = "Failed to install required packages because another";

// A fixture script line that holds the fixture until the test creates the file `name` (at
// most five minutes, so that nothing is left waiting when a test fails).
std::string hold_until(const std::string& name) {
    // 6000 turns of 0.05 s make the 300 seconds. When they run out the script simply goes on as if
    // it had been released, so a wait that is too long shows up as a later check that fails, not
    // here. $FIXTURE_DIR is left for the fixture's shell to expand and has to be the sandbox's own
    // folder, where release() creates the file.
    return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
           "\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n";
}

// The file stays once created, so a release that comes before the fixture reaches its wait is not
// lost; each name therefore serves for one wait per sandbox. The ASSERT leaves only this helper,
// and the calling test runs on after a failure.
void release(const Sandbox& box, const std::string& name) {
    ASSERT_EQ(0, system(("touch '" + box.dir() + "/" + name + "'").c_str()));
}

class FlowScreenTest : public sandbox::SandboxTest {
  protected:
    // The focus starts on " Decline "; one step back is " Accept ".
    static void accept_licence(const Screen& screen) { at(screen, kLicence, {"BTab", "Enter"}); }
};

// The fixtures stop at named files, so each screen stands still while it is examined: "pm-go"
// holds the package installation, "run1" and "run2" hold the back-end part way through its first
// and second run, and "run3" holds it at the end. The releases must come in that order, each after
// the checks of the screen it lets go.
TEST_F(FlowScreenTest, TypicalInteractiveUpgrade) {
    Sandbox& box = renew_box();
    box.supported_host();
    // The marker of an installed product is what makes this an upgrade: it brings up the action
    // list and the extra back-end run with "-e" before the one with "-i".
    box.install_marker();
    box.set_printk("7\t4\t1\t7\n");
    // Status 0 from this check means SELinux was found, so its dialog follows the licence.
    box.rc("check_selinux.sh", 0);
    packages_to_install(box);
    box.script("pm.sh--install", hold_until("pm-go"));
    // The shell's printf turns "%%" into one "%", so the installer reads "[ 10%]". The last
    // argument ties the script to the first call of the back-end; the next script is for the
    // second.
    box.script("installer-cli",
               "printf 'Resolving dependencies\\n[ 10%%] Removing old files\\n'\n" +
                   hold_until("run1") + "printf '[100%%] Finished\\n'\n",
               1);
    box.script("installer-cli",
               "printf '[ 33%%] Configuring\\n'\n" + hold_until("run2") +
                   "printf '[100%%] Finished\\n'\n" + hold_until("run3"),
               2);

    Screen screen(box, {});
    at(screen, kWelcome, {"Enter"});
    // Only the first number, the console log level, is lowered, from 7 to 3, so that fewer kernel
    // messages land on the screens; the full original line is expected back after the exit.
    EXPECT_EQ("3 4 1 7\n", box.printk());

    ASSERT_TRUE(screen.wait_for(kActions)) << screen.capture();
    std::string shot = screen.capture();
    EXPECT_NE(std::string::npos, shot.find("Upgrade components")) << shot;
    // The entries, one above the other; the window's title holds "Upgrade" as well.
    auto remove = sandbox::locate(shot, "Remove");
    // The pair is column, then row. A row above zero is needed because the next check looks at the
    // row just above "Remove".
    ASSERT_LT(0, remove.second) << shot;
    // The search is in a single row, so a match has row 0, and an equal column shows the two
    // entries are aligned.
    EXPECT_EQ(std::make_pair(remove.first, 0),
              sandbox::locate(sandbox::row_of(shot, remove.second - 1), "Upgrade"))
        << shot;
    screen.keys({"Enter"});  // "Upgrade" is highlighted and the list has the focus

    ASSERT_TRUE(screen.wait_for("License Agreement")) << screen.capture();
    accept_licence(screen);
    at(screen, kSELinux, {"Enter"});

    ASSERT_TRUE(screen.wait_for(kQuestion)) << screen.capture();
    shot = screen.capture();
    EXPECT_NE(std::string::npos, shot.find(kComponentTitle)) << shot;
    EXPECT_NE(std::string::npos, shot.find("- libfoo")) << shot;
    EXPECT_NE(std::string::npos, shot.find("- libopt")) << shot;
    EXPECT_NE(std::string::npos, shot.find("Do you want to install them now?")) << shot;
    screen.keys({"Enter"});

    // The spinner turns while pm.sh installs.
    ASSERT_TRUE(screen.wait_for(kSpinnerSentence)) << screen.capture();
    std::set<char> frames;
    // The screen is polled until two different characters have been seen after the sentence, since
    // one alone could be a spinner that stands still.
    ASSERT_TRUE(sandbox::eventually([&] {
        std::string line =
            sandbox::line_with(screen.capture(), "Please wait while downloading is in progress ");
        size_t at = line.find("progress ");
        // "progress " is 9 characters long, so at + 9 is the spinner's place. The bound matters
        // when the captured line ends before it, with no spinner drawn yet.
        if (at != std::string::npos && at + 9 < line.size()) {
            frames.insert(line[at + 9]);
        }
        return frames.size() >= 2;
    })) << screen.capture();
    for (char frame : frames) {
        EXPECT_NE(std::string::npos, std::string("|/-\\").find(frame)) << frame;
    }
    // pm.sh is still held here, so this cannot race: the back-end must not start before the
    // packages are in.
    EXPECT_EQ(0u, backend_runs(box).size());
    release(box, "pm-go");

    // One scale, titled with the action word, from 0 to 100 over the two runs.
    ASSERT_TRUE(screen.wait_for("  5%")) << screen.capture();
    // Each of the two runs fills half of the scale, so the first run's 10% is shown as 5%.
    EXPECT_NE(std::string::npos, screen.capture().find("upgrading"));
    release(box, "run1");
    // The first run ends at 50 and the second run's 33% adds 16.5, shown as 66%. The 50% itself is
    // not waited for, as the second run may replace it at once.
    ASSERT_TRUE(screen.wait_for(" 66%")) << screen.capture();
    EXPECT_NE(std::string::npos, screen.capture().find("upgrading"));
    release(box, "run2");
    // "run3" keeps the back-end alive after its last line; without it the scale could close before
    // 100% is captured.
    ASSERT_TRUE(screen.wait_for("100%")) << screen.capture();
    EXPECT_NE(std::string::npos, screen.capture().find("upgrading"));
    release(box, "run3");

    ASSERT_TRUE(screen.wait_for(kNoticeTitle)) << screen.capture();
    shot = screen.capture();
    EXPECT_NE(std::string::npos, shot.find("we recommend you to install")) << shot;
    EXPECT_NE(std::string::npos, shot.find("- libopt")) << shot;
    EXPECT_EQ(std::string::npos, shot.find("upgrading")) << shot;  // the scale is closed
    screen.keys({"Enter"});                                        // "Ok"

    ASSERT_TRUE(screen.wait_for(kUpgradeTitle)) << screen.capture();
    EXPECT_NE(std::string::npos, screen.capture().find("You have successfully completed updating"));
    screen.keys({"Enter"});  // " Exit "

    EXPECT_EQ(0, screen.wait_exit());
    EXPECT_EQ("7 4 1 7\n", box.printk());
    const std::string stty = screen.stty_after_exit();
    // The leading space tells "icanon" from "-icanon", and the spaces round "echo" rule out
    // "-echo" as well as longer names such as "echoe".
    EXPECT_NE(std::string::npos, stty.find(" icanon")) << stty;
    EXPECT_NE(std::string::npos, stty.find(" echo ")) << stty;
    EXPECT_EQ(
        (std::vector<std::string>{backend_call({"-e", "--skip-sections", "config", kInstalled}),
                                  backend_call({"-i", "Manifest"})}),
        backend_runs(box));
    EXPECT_EQ(pm_calls(), box.calls("pm.sh"));
    const std::string log = box.log();
    EXPECT_EQ(std::string::npos, log.find("Unattended")) << log;
    EXPECT_EQ(std::string::npos, log.find("Exiting with code")) << log;
}

// A shell step that writes the numbers of the descriptors above 2 that a fresh shell inherits
// from the fixture (the fixture's own are close-on-exec) into $FIXTURE_DIR/fds.NAME. A shell
// of its own opens nothing while it tests, so it sees what the installer passed on.
std::string list_descriptors(const std::string& name) {
    // The redirection creates the file even when nothing is printed, so an empty file means that
    // the child ran and inherited nothing. The loop covers descriptors 3 to 1023.
    return "sh -c 'n=3; while [ $n -lt 1024 ]; do [ -e /proc/self/fd/$n ] && echo $n; "
           "n=$((n + 1)); done; :' >\"$FIXTURE_DIR/fds." +
           name + "\"\n";
}

// Each kind of child (a plain command, a captured one, one under the spinner, the back-end
// under the scale) gets standard input, output and error alone while the screens are up.
TEST_F(FlowScreenTest, AChildInScreenModeInheritsOnlyTheStandardDescriptors) {
    Sandbox& box = renew_box();
    box.supported_host();
    packages_to_install(box);
    const std::vector<std::string> children = {"check_selinux.sh", "check_disk_space.sh",
                                               "pm.sh--check", "pm.sh--install", "installer-cli"};
    for (const auto& child : children) {
        // The script adds to what packages_to_install() set up and does not replace it: the
        // package question still has to appear below.
        box.script(child, list_descriptors(child));
    }
    // Never under valgrind, whose own log descriptor its children would inherit.
    sandbox::RunOptions options;
    options.program = box.tree() + "/bin/install";
    Screen screen(box, {}, 80, 24, options);
    at(screen, kWelcome, {"Enter"});
    accept_licence(screen);
    at(screen, kQuestion, {"Enter"});
    at(screen, kNoticeTitle, {"Enter"});
    at(screen, kInstallTitle, {"Enter"});
    EXPECT_EQ(0, screen.wait_exit());
    for (const auto& child : children) {
        const std::string fds = box.dir() + "/fds." + child;
        // An empty list is the good result, so the file's existence is checked first; otherwise a
        // child that never ran could pass for one that inherited nothing.
        EXPECT_EQ(0, access(fds.c_str(), F_OK)) << child << " did not run";
        EXPECT_EQ("", sandbox::read_file(fds)) << child;
    }
}

struct CancelCase {
    const char* name;
    std::function<void(Sandbox&)> setup;
    // This must send no key to the question itself, because to_cancel counts from the focus the
    // dialog opens with.
    std::function<void(const Screen&)> reach;  // up to the question, left open
    std::vector<std::string> to_cancel;        // from the question's focus to "Cancel"
};

TEST_F(FlowScreenTest, ACancelConfirmedAtAnyQuestionEndsWithTen) {
    auto through_licence = [](const Screen& screen) {
        at(screen, kWelcome, {"Enter"});
        accept_licence(screen);
    };
    const std::vector<CancelCase> cases = {
        {"ActionList",
         [](Sandbox& box) { box.install_marker(); },
         [](const Screen& screen) {
             // Focus starts on the list here, so "Cancel" is two Tabs away; in the dialogs of the
             // other cases it is one.
             at(screen, kWelcome, {"Enter"});
             ASSERT_TRUE(screen.wait_for(kActions)) << screen.capture();
         },
         {"Tab", "Tab"}},
        {"SELinux",
         [](Sandbox& box) { box.rc("check_selinux.sh", 0); },
         [&](const Screen& screen) {
             through_licence(screen);
             ASSERT_TRUE(screen.wait_for(kSELinux)) << screen.capture();
         },
         {"Tab"}},
        {"DiskSpace",
         [](Sandbox& box) {
             box.rc("check_disk_space.sh", 2);
             box.out("check_disk_space.sh", "Only 1 MB free in /opt\n");
         },
         [&](const Screen& screen) {
             through_licence(screen);
             ASSERT_TRUE(screen.wait_for("Only 1 MB free in /opt")) << screen.capture();
             EXPECT_NE(std::string::npos, screen.capture().find("Not enough disk space"));
         },
         {"Tab"}},
        {"PackageQuestion",
         [](Sandbox& box) { packages_to_install(box); },
         [&](const Screen& screen) {
             through_licence(screen);
             ASSERT_TRUE(screen.wait_for(kQuestion)) << screen.capture();
         },
         {"Tab"}},
        {"RetryQuestion",
         [](Sandbox& box) {
             packages_to_install(box);
             // Status 123 leads to the retry question. With no call number it holds for every
             // attempt.
             box.rc("pm.sh--install", 123);
         },
         [&](const Screen& screen) {
             through_licence(screen);
             at(screen, kQuestion, {"Enter"});
             ASSERT_TRUE(screen.wait_for(kRetry)) << screen.capture();
         },
         {"Tab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        c.setup(box);
        Screen screen(box, {});
        c.reach(screen);
        // An ASSERT that fails inside reach() returns from that lambda only, so the test has to
        // stop itself before it sends keys to the wrong screen.
        if (HasFatalFailure()) {
            return;
        }
        screen.keys(c.to_cancel);
        screen.keys({"Enter"});
        at(screen, kConfirm, {"Tab", "Enter"});  // " Yes "
        EXPECT_EQ(10, screen.wait_exit());
        EXPECT_EQ(0u, backend_runs(box).size());
        const std::string log = box.log();
        EXPECT_TRUE(in_order(log, {": Exiting with code 10\n"}));
        // A cancel is logged by its exit code and not as an error.
        EXPECT_EQ(std::string::npos, log.find(": Error: ")) << log;
    }
}

TEST_F(FlowScreenTest, RetryRunsTheInstallationAgain) {
    Sandbox& box = renew_box();
    box.supported_host();
    packages_to_install(box);
    // Only the first attempt gets 123, so the one after "Retry" succeeds.
    box.rc("pm.sh--install", 123, 1);
    // Never under valgrind, whose own log descriptor its children would inherit.
    sandbox::RunOptions options;
    options.program = box.tree() + "/bin/install";
    Screen screen(box, {}, 80, 24, options);
    at(screen, kWelcome, {"Enter"});
    accept_licence(screen);
    at(screen, kQuestion, {"Enter"});
    ASSERT_TRUE(screen.wait_for(kRetry)) << screen.capture();
    EXPECT_NE(std::string::npos, screen.capture().find("Retry"));
    screen.keys({"Enter"});  // "Retry" has the focus
    ASSERT_TRUE(screen.wait_for(kNoticeTitle)) << screen.capture();
    EXPECT_EQ(2u, box.calls("pm.sh [--install]").size());
    screen.keys({"Enter"});
    at(screen, kInstallTitle, {"Enter"});
    EXPECT_EQ(0, screen.wait_exit());
}

// " Decline " alone declines: no consent, exit status 10. Escape and F12 accept as
// " Accept " does, and the run goes on.
TEST_F(FlowScreenTest, DecliningTheLicenceEndsWithTenAndEscapeOrF12Accept) {
    {
        Sandbox& box = renew_box();
        box.supported_host();
        Screen screen(box, {});
        at(screen, kWelcome, {"Enter"});
        at(screen, kLicence, {"Enter"});  // " Decline " has the focus
        EXPECT_EQ(10, screen.wait_exit());
        // This check comes right after the licence, so no call of it shows that the run stopped
        // there.
        EXPECT_EQ(0u, box.calls("check_selinux.sh").size());
        EXPECT_EQ(0u, backend_runs(box).size());
        EXPECT_TRUE(in_order(box.log(), {": Exiting with code 10\n"}));
    }
    for (const char* key : {"Escape", "F12"}) {
        SCOPED_TRACE(key);
        Sandbox& box = renew_box();
        box.supported_host();
        Screen screen(box, {});
        at(screen, kWelcome, {"Enter"});
        at(screen, kLicence, {key});
        at(screen, kInstalledText, {"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_EQ(1u, box.calls("check_selinux.sh").size());
        EXPECT_EQ(1u, backend_runs(box).size());
    }
}

TEST_F(FlowScreenTest, NextOnNotEnoughDiskSpaceChecksAgain) {
    Sandbox& box = renew_box();
    box.supported_host();
    // The first two checks fail with different sizes, so the wait for "2 MB" cannot be met by the
    // first dialog still on the screen. The third call has no status set and passes, which makes
    // three calls in all.
    box.rc("check_disk_space.sh", 2, 1);
    box.out("check_disk_space.sh", "Only 1 MB free in /opt\n", 1);
    box.rc("check_disk_space.sh", 2, 2);
    box.out("check_disk_space.sh", "Only 2 MB free in /opt\n", 2);
    Screen screen(box, {});
    at(screen, kWelcome, {"Enter"});
    accept_licence(screen);
    at(screen, "Only 1 MB free in /opt", {"Enter"});
    at(screen, "Only 2 MB free in /opt", {"Enter"});
    at(screen, kInstallTitle, {"Enter"});
    EXPECT_EQ(0, screen.wait_exit());
    EXPECT_EQ(3u, box.calls("check_disk_space.sh").size());
    EXPECT_EQ((std::vector<std::string>{backend_call({"-i", "Manifest"})}), backend_runs(box));
}

TEST_F(FlowScreenTest, AFailedBackEndShowsTheErrorDialog) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.set_printk("7\t4\t1\t7\n");
    box.out("installer-cli", "[ 40%] Copying\n");
    box.rc("installer-cli", 1);
    Screen screen(box, {});
    at(screen, kWelcome, {"Enter"});
    accept_licence(screen);
    ASSERT_TRUE(screen.wait_for("Error during configuration")) << screen.capture();
    const std::string shot = screen.capture();
    // The frame characters pin this to the dialog's title, as the message itself also starts with
    // "Error".
    EXPECT_NE(std::string::npos, shot.find("┤ Error ├")) << shot;
    EXPECT_NE(std::string::npos, shot.find("/var/log/tembrel-frt-agent.log")) << shot;
    screen.keys({"Enter"});  // " Exit "
    EXPECT_EQ(1, screen.wait_exit());
    // The console log level is put back when the run fails, too.
    EXPECT_EQ("7 4 1 7\n", box.printk());
    EXPECT_TRUE(in_order(
        box.log(), {": Error: " + std::string("Error during configuration Tembrel Ferrant for "
                                              "Containers. Look at /var/log/tembrel-frt-agent.log "
                                              "for more information.\n"),
                    ": Exiting with code 1\n"}));
}

}  // namespace
