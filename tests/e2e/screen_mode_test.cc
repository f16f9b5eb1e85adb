// Screen mode in a real terminal: the welcome screen, the cancel confirmation, the error
// dialog and the console log level; entering it on terminals of every size and kind; leaving
// it on a fatal signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/flow_fixtures.h"
#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

class ScreenModeTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        renew_box();
        box().supported_host();
    }
};

TEST_F(ScreenModeTest, WelcomeShowsHeaderHelpLineAndButtonsAtTheirColumns) {
    box().set_printk("4\t4\t1\t7\n");
    Screen screen(box(), {});
    ASSERT_TRUE(screen.wait_for(kWelcome)) << screen.capture();
    const std::string shot = screen.capture();
    EXPECT_EQ(0u, shot.find(kHeaderProduct)) << shot;
    EXPECT_NE(std::string::npos, shot.find(kWelcomeTitle));
    EXPECT_NE(std::string::npos, shot.find(kHelpLine));
    // The button row: 36 columns of padding, "Next >", one column, "Cancel" (a newt button
    // is its label, a blank and a frame column on each side, and a shadow column).
    auto text = sandbox::locate(shot, "Welcome to");
    auto next = sandbox::locate(shot, "Next >");
    auto cancel = sandbox::locate(shot, "Cancel │");
    EXPECT_EQ(text.first + 36 + 2, next.first) << shot;
    EXPECT_EQ(next.first + 12, cancel.first);
    EXPECT_EQ(next.second, cancel.second);
    // The console level is lowered to 3 while the screens are up.
    EXPECT_EQ("3 4 1 7\n", box().printk());

    // Cancel, then " No ": the same window comes back; then " Yes " ends with 10.
    screen.keys({"Tab", "Enter"});
    ASSERT_TRUE(screen.wait_for(kConfirm)) << screen.capture();
    screen.keys({"Enter"});  // " No " has the focus
    ASSERT_TRUE(screen.wait_gone(kConfirm));
    ASSERT_TRUE(screen.wait_for("Welcome to"));
    screen.keys({"Enter"});  // the focus stayed on "Cancel"
    ASSERT_TRUE(screen.wait_for(kConfirm)) << screen.capture();
    screen.keys({"Tab", "Enter"});  // " Yes "
    EXPECT_EQ(10, screen.wait_exit());
    EXPECT_EQ("4 4 1 7\n", box().printk());
    EXPECT_NE(std::string::npos, box().log().find(": Exiting with code 10\n"));
    // The terminal is back in cooked mode with echo.
    const std::string stty = screen.stty_after_exit();
    EXPECT_NE(std::string::npos, stty.find(" icanon")) << stty;
    EXPECT_NE(std::string::npos, stty.find(" echo ")) << stty;
}

TEST_F(ScreenModeTest, EscapeAndF12GoOnAtTheWelcomeButConfirmACancel) {
    for (const char* key : {"Escape", "F12"}) {
        Sandbox& box = renew_box();
        box.supported_host();
        box.remove_tree_path("installer-cli");  // the run ends at the next step
        Screen screen(box, {});
        ASSERT_TRUE(screen.wait_for("Welcome to"));
        screen.keys({key});
        ASSERT_TRUE(screen.wait_for("┤ Error ├")) << key << screen.capture();
        screen.keys({"Enter"});
        EXPECT_EQ(1, screen.wait_exit());
    }
    for (const char* key : {"Escape", "F12"}) {
        Sandbox& box = renew_box();
        Screen screen(box, {});
        ASSERT_TRUE(screen.wait_for("Welcome to"));
        screen.keys({"Tab", "Enter"});
        ASSERT_TRUE(screen.wait_for(kConfirm));
        screen.keys({key});
        EXPECT_EQ(10, screen.wait_exit()) << key;
    }
}

struct PrintkCase {
    std::string before;
    std::string during;
    std::string after;
};

TEST_F(ScreenModeTest, ConsoleLevelIsLoweredToTheMinimumAndRestoredOnlyWhenSaved) {
    const std::vector<PrintkCase> cases = {
        {"7\t4\t1\t7\n", "3 4 1 7\n", "7 4 1 7\n"},
        {"7\t4\t5\t7\n", "5 4 5 7\n", "7 4 5 7\n"},  // a minimum above 3 wins
        {"0\t4\t1\t7\n", "3 4 1 7\n", "3 4 1 7\n"},  // a saved 0 counts as nothing saved
    };
    for (const auto& c : cases) {
        Sandbox& box = renew_box();
        box.set_printk(c.before);
        Screen screen(box, {});
        ASSERT_TRUE(screen.wait_for("Welcome to"));
        EXPECT_EQ(c.during, box.printk());
        screen.keys({"Tab", "Enter"});
        ASSERT_TRUE(screen.wait_for(kConfirm));
        screen.keys({"Tab", "Enter"});
        EXPECT_EQ(10, screen.wait_exit());
        EXPECT_EQ(c.after, box.printk()) << c.before;
    }
}

}  // namespace

// Terminals of every size and kind: where the windows fit, a whole installation runs with each
// window whole on the screen; on one without cursor addressing, or none at all, the run ends at
// once with a message that says why, the console level untouched.
namespace {
namespace terminal {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

class TerminalTest : public sandbox::SandboxTest {};

// Waits for `text`, checks that each of `whole` is on the screen, and the header and help
// lines uncovered, then presses `keys`.
void step(const Screen& screen, const std::string& text, std::vector<std::string> whole,
          const std::vector<std::string>& keys) {
    ASSERT_TRUE(screen.wait_for(text)) << "waiting for " << text << "\n" << screen.capture();
    const std::string shot = screen.capture();
    whole.push_back(kHeader);
    whole.push_back(kHelpLine);
    for (const auto& piece : whole) {
        EXPECT_NE(std::string::npos, shot.find(piece)) << piece << "\n" << shot;
    }
    screen.keys(keys);
}

TEST_F(TerminalTest, AWholeInstallationRunsOnEveryTerminalThatFitsTheWindows) {
    struct Size {
        int cols;
        int rows;
    };
    // 71 x 19 is the smallest that holds every window whole.
    for (Size size : {Size{80, 24}, Size{200, 60}, Size{71, 19}}) {
        SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
        Sandbox& box = renew_box();
        box.supported_host();
        box.rc("check_selinux.sh", 0);
        packages_to_install(box);
        // The scale stays until the test has seen it.
        box.script("installer-cli",
                   "printf '[ 42%%] Copying\\n'\n"
                   "i=0; while [ ! -e \"$FIXTURE_DIR/scaled\" ] && [ $i -lt 6000 ]; do sleep 0.05; "
                   "i=$((i + 1)); done\n");
        Screen screen(box, {}, size.cols, size.rows);
        step(screen, "Welcome to",
             {kHeaderProduct, "┐", "┘", "Next >", "Cancel", "  <Tab> to switch between elements"},
             {"Enter"});
        step(screen, "Sample licence text.", {"License Agreement", "Accept", "Decline", "┘"},
             {"BTab", "Enter"});
        step(screen, "SELinux detected.", {"Next >", "Cancel", "┘"}, {"Enter"});
        step(screen, "- libfoo", {kComponentTitle, "Next >", "Cancel", "┘"}, {"Enter"});
        step(screen, " 42%", {"installing", "┘"}, {});
        ASSERT_EQ(0, system(("touch '" + box.dir() + "/scaled'").c_str()));
        step(screen, "- libopt", {kNoticeTitle, "Ok", "┘"}, {"Enter"});
        step(screen, kInstalledText, {"Installation Completed", "Exit", "┘"}, {"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
    }
}

// Keys pressed while pm.sh installs under the spinner and while the back-end runs under the
// scale (Ctrl-L, a resize, Enter, anything) hold neither child's run: each goes on as soon as
// the child ends, with no further key, and none of them answers the window that comes next.
TEST_F(TerminalTest, KeysWhileAChildRunsNeitherHoldTheRunNorAnswerTheNextWindow) {
    auto hold_until = [](const std::string& name) {
        return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
               "\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n";
    };
    for (const char* term : {"tmux-256color", "screen"}) {
        SCOPED_TRACE(term);
        Sandbox& box = renew_box();
        box.supported_host();
        box.rc("check_selinux.sh", 0);
        packages_to_install(box);
        box.script("pm.sh--install", hold_until("pm-go"));
        box.script("installer-cli", "printf '[ 42%%] Copying\\n'\n" + hold_until("backend-go"));
        sandbox::RunOptions options;
        options.env["TERM"] = term;
        Screen screen(box, {}, 80, 24, options);
        at(screen, "Welcome to", {"Enter"});
        at(screen, "Sample licence text.", {"BTab", "Enter"});
        at(screen, "SELinux detected.", {"Enter"});
        at(screen, "- libfoo", {"Enter"});
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence)) << screen.capture();
        screen.keys({"C-l"});
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence)) << screen.capture();
        screen.keys({"Enter", "C-l"});
        ASSERT_EQ(0, system(("touch '" + box.dir() + "/pm-go'").c_str()));
        ASSERT_TRUE(screen.wait_for(" 42%")) << screen.capture();
        // The scale's frame at its centred column, (cols - 50) / 2 - 1, once laid out.
        auto scale_at = [&](int column) {
            return sandbox::eventually([&] {
                const std::string shot = screen.capture();
                return sandbox::locate(shot, "┤ installing ├").second >= 0 &&
                       sandbox::locate(shot, "┌").first == column;
            });
        };
        screen.keys({"C-l"});
        screen.resize(100, 30);
        ASSERT_TRUE(scale_at(24)) << screen.capture();
        screen.keys({"Enter", "C-l"});
        screen.resize(80, 24);
        ASSERT_TRUE(scale_at(14)) << screen.capture();
        ASSERT_EQ(0, system(("touch '" + box.dir() + "/backend-go'").c_str()));
        // The notice of the optional package comes and stays for a key of its own.
        ASSERT_TRUE(screen.wait_for("- libopt")) << screen.capture();
        EXPECT_FALSE(screen.wait_exit(std::chrono::milliseconds(500)));
        EXPECT_NE(std::string::npos, screen.capture().find("- libopt")) << screen.capture();
        screen.keys({"Enter"});
        at(screen, kInstalledText, {"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
    }
}

TEST_F(TerminalTest, ATerminalThatCannotPlaceTheCursorEndsTheRunWithItsReason) {
    struct Case {
        std::string term;
        std::string message;
    };
    const std::string unattended =
        "\nRun it from another terminal, or unattended with --install "
        "or --remove.";
    const std::vector<Case> cases = {
        {"dumb",
         "cannot open the screen: the terminal \"dumb\" is unknown or cannot position the "
         "cursor." +
             unattended},
        {"no-such-terminal",
         "cannot open the screen: the terminal \"no-such-terminal\" is unknown or cannot "
         "position the cursor." +
             unattended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        Sandbox& box = renew_box();
        box.set_printk("7\t4\t1\t7\n");
        sandbox::RunOptions options;
        options.env["TERM"] = c.term;
        options.keep_pane = true;
        Screen screen(box, {}, 80, 24, options);
        EXPECT_EQ(1, screen.wait_exit());
        // The pane wraps the message at its width (and drops blanks at the ends of its rows):
        // without blanks and line ends it must be there whole.
        auto squeezed = [](const std::string& text) {
            std::string out;
            for (char ch : text) {
                if (ch != '\n' && ch != ' ') {
                    out += ch;
                }
            }
            return out;
        };
        const std::string shown = squeezed(screen.capture());
        EXPECT_NE(std::string::npos, shown.find(squeezed(c.message))) << screen.capture();
        EXPECT_EQ(1u, count(shown, "cannotopenthescreen")) << screen.capture();
        EXPECT_EQ("7 4 1 7\n", box.printk());
        EXPECT_TRUE(in_order(box.log(), {"Installer started.\n",
                                         ": Cannot open the screen: the terminal is unknown or "
                                         "cannot position the cursor.\n",
                                         ": Exiting with code 1\n"}));
        EXPECT_TRUE(box.calls().empty());
    }
}

// Only a run with no terminal at all stops before the screens (it would wait for keys that
// never come); standard input and output may be anything, as with newt, which takes its keys
// from the terminal.
TEST_F(TerminalTest, StandardInputAndOutputNeedNotBeTheTerminal) {
    for (const std::string redirect :
         {"</dev/null", "| tee \"$FIXTURE_DIR/out\"", "2>&1 | tee \"$FIXTURE_DIR/out\""}) {
        SCOPED_TRACE(redirect);
        Sandbox& box = renew_box();
        box.supported_host();
        box.set_printk("7\t4\t1\t7\n");
        sandbox::RunOptions options;
        options.redirect = redirect;
        Screen screen(box, {}, 80, 24, options);
        ASSERT_TRUE(screen.wait_for(kWelcome)) << screen.capture();
        EXPECT_EQ("3 4 1 7\n", box.printk());
        screen.keys({"Tab", "Enter"});  // "Cancel"
        ASSERT_TRUE(screen.wait_for(kConfirm)) << screen.capture();
        screen.keys({"Tab", "Enter"});  // " Yes "
        ASSERT_TRUE(screen.wait_exit().has_value());
        EXPECT_TRUE(in_order(box.log(), {"Installer started.\n", ": Exiting with code 10\n"}))
            << box.log();
        EXPECT_EQ("7 4 1 7\n", box.printk());
        const std::string stty = screen.stty_after_exit();
        EXPECT_NE(std::string::npos, stty.find(" icanon")) << stty;
        EXPECT_NE(std::string::npos, stty.find(" echo ")) << stty;
    }

    Sandbox& box = renew_box();
    box.supported_host();
    box.set_printk("7\t4\t1\t7\n");
    sandbox::RunOptions options;
    options.program = "setsid";  // no controlling terminal, and none on the standard streams
    sandbox::RunResult result = box.run({"-w", box.tree() + "/bin/install"}, options);
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos,
              result.err.find("/bin/install: cannot open the screen.\nRun it from a "
                              "terminal, or unattended with --install or "
                              "--remove.\n"))
        << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("7 4 1 7\n", box.printk());
    EXPECT_TRUE(in_order(box.log(), {"Installer started.\n",
                                     ": Cannot open the screen: there is no terminal to take keys "
                                     "from.\n",
                                     ": Exiting with code 1\n"}))
        << box.log();
}

}  // namespace terminal
}  // namespace

// SIGTERM, SIGHUP and SIGINT sent to the installer while a screen waits, while the notice of a
// terminal too small waits, while the spinner turns and while the back-end runs: the terminal
// and the console level are given back, the log says why the run ended, the parent sees the signal;
// pm.sh is left running, the back-end is told and waited for, and a recovery run follows it.
namespace {
namespace signals {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

// A fixture script line that holds the fixture until the test creates the file `name` (at
// most five minutes, so that nothing is left waiting when a test fails).
std::string hold_until(const std::string& name) {
    return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
           "\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n";
}

// The child records its pid, holds until released, then leaves a mark: it can only do that if
// nobody killed it. The mark comes before any output, since nobody reads it any more.
std::string held_child(const std::string& before) {
    return "echo $$ >\"$FIXTURE_DIR/child.pid\"\n" + before + hold_until("go") +
           "touch \"$FIXTURE_DIR/survived\"\n";
}

// Whether `flag` stands as a word of "stty -a" (so "icanon" does not match "-icanon").
bool stty_has(const std::string& stty, const std::string& flag) {
    std::istringstream words(stty);
    std::string word;
    while (words >> word) {
        if (word == flag) {
            return true;
        }
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The pid the held child recorded, once it is written whole; -1 at the deadline.
int child_pid(const Sandbox& box) {
    std::string text;
    if (!sandbox::eventually([&] {
            text = sandbox::read_file(box.dir() + "/child.pid");
            return !text.empty() && text.back() == '\n';
        })) {
        return -1;
    }
    return std::stoi(text);
}

// The parent of process `pid`, or -1.
int parent_of(int pid) {
    const std::string stat = sandbox::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    int ppid = -1;
    char state = 0;
    if (close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) {
        return -1;
    }
    return ppid;
}

// The held child is still there after the installer died, and goes on when released.
void expect_child_survived(const Sandbox& box) {
    int child = child_pid(box);
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, kill(child, 0)) << "the child was killed";
    EXPECT_FALSE(exists(box.dir() + "/survived"));
    ASSERT_EQ(0, system(("touch '" + box.dir() + "/go'").c_str()));
    EXPECT_TRUE(sandbox::eventually([&] { return exists(box.dir() + "/survived"); }));
}

// The held back-end was told (it is gone, without its mark), and a recovery run followed.
void expect_backend_told(const Sandbox& box) {
    int child = child_pid(box);
    ASSERT_GT(child, 0);
    EXPECT_NE(0, kill(child, 0)) << "the back-end was left running";
    ASSERT_EQ(0, system(("touch '" + box.dir() + "/go'").c_str()));
    EXPECT_FALSE(exists(box.dir() + "/survived"));
    const auto calls = box.calls("installer-cli");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(0u, calls.back().find("installer-cli [--logfile=/var/log/tembrel-frt-agent.log] "
                                    "[--recover]"))
        << calls.back();
}

struct Phase {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::function<void(const Screen&)> reach;
    bool child;            // a child is held while the signal comes
    bool backend = false;  // the child is the back-end
};

class FatalSignalTest : public sandbox::SandboxTest {};

TEST_F(FatalSignalTest, EachSignalInEachPhaseGivesTheTerminalAndConsoleLevelBack) {
    auto wait = [](const Screen& screen, const std::string& text) {
        ASSERT_TRUE(screen.wait_for(text)) << "waiting for " << text << "\n" << screen.capture();
    };
    const std::vector<Phase> phases = {
        {"welcome screen", [](Sandbox&) {},
         [&](const Screen& screen) { wait(screen, "Welcome to"); }, false},
        {"notice of a terminal too small", [](Sandbox&) {},
         [&](const Screen& screen) {
             wait(screen, "Welcome to");
             screen.resize(40, 8);
             wait(screen, "The terminal is too small");
         },
         false},
        {"spinner while pm.sh installs",
         [](Sandbox& box) {
             packages_to_install(box);
             box.script("pm.sh--install", held_child(""));
         },
         [&](const Screen& screen) {
             wait(screen, "Welcome to");
             screen.keys({"Enter"});
             wait(screen, "Sample licence text.");
             screen.keys({"BTab", "Enter"});
             wait(screen, kQuestion);
             screen.keys({"Enter"});
             wait(screen, kSpinnerSentence);
         },
         true},
        {"back-end run",
         [](Sandbox& box) {
             box.install_marker();
             box.script("installer-cli", held_child("printf '[ 42%%] Removing\\n'\n"), 1);
         },
         [&](const Screen& screen) {
             wait(screen, "Welcome to");
             screen.keys({"Enter"});
             wait(screen, kActions);
             screen.keys({"Down", "Enter"});  // "Remove"
             wait(screen, " 42%");
         },
         true, true},
    };
    for (const auto& phase : phases) {
        for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(std::string(phase.name) + ", signal " + std::to_string(signo));
            Sandbox& box = renew_box();
            box.supported_host();
            box.set_printk("7\t4\t1\t7\n");
            phase.setup(box);
            // The pane stays: its end would hang up the terminal, which sends SIGHUP to the
            // held child as well, and that is not the installer's doing.
            sandbox::RunOptions options;
            options.keep_pane = true;
            Screen screen(box, {}, 80, 24, options);
            phase.reach(screen);
            if (HasFatalFailure()) {
                return;
            }
            EXPECT_EQ("3 4 1 7\n", box.printk());
            ASSERT_EQ(0, kill(screen.pid(), signo));

            EXPECT_EQ(128 + signo, screen.wait_exit());
            EXPECT_EQ("7 4 1 7\n", box.printk());
            const std::string stty = screen.stty_after_exit();
            for (const char* flag : {"icanon", "echo", "isig", "opost", "icrnl", "onlcr"}) {
                EXPECT_TRUE(stty_has(stty, flag)) << flag << "\n" << stty;
            }
            const std::string log = box.log();
            EXPECT_TRUE(in_order(log, {"Installer started.\n",
                                       ": Exiting on signal " + std::to_string(signo) + "\n"}));
            EXPECT_EQ(std::string::npos, log.find("Exiting with code")) << log;
            if (phase.backend) {
                expect_backend_told(box);
            } else if (phase.child) {
                expect_child_survived(box);
            }
        }
    }
}

// Sends `signo` to the installer above the held back-end and returns its pid; -1 (a test
// failure, the back-end released) when it cannot be found.
int signal_installer(const Sandbox& box, int signo) {
    // The installer runs the back-end through the shell of popen, which may exec it; the
    // installer is the process that runs the tree's program (also under valgrind).
    auto is_installer = [&](int pid) {
        std::string cmdline = sandbox::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.find(box.tree() + "/bin/install") != std::string::npos;
    };
    int installer = child_pid(box);
    for (int up = 0; up < 3 && installer > 0 && !is_installer(installer); ++up) {
        installer = parent_of(installer);
    }
    if (installer > 0 && is_installer(installer)) {
        EXPECT_EQ(0, kill(installer, signo));
        return installer;
    }
    ADD_FAILURE() << "the installer was not found above the back-end";
    EXPECT_EQ(0, system(("touch '" + box.dir() + "/go'").c_str()));
    return -1;
}

TEST_F(FatalSignalTest, AnUnattendedRunTellsTheBackEndAndEndsByTheSignal) {
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        Sandbox& box = renew_box();
        box.supported_host();
        box.set_printk("7\t4\t1\t7\n");
        box.script("installer-cli", held_child("printf '[ 42%%] Copying\\n'\n"), 1);
        sandbox::RunResult result;
        std::thread run([&] { result = box.run({"-i"}); });
        int installer = signal_installer(box, signo);
        run.join();
        EXPECT_EQ(signo, result.signal);
        EXPECT_EQ("7\t4\t1\t7\n", box.printk());  // never touched in an unattended run
        EXPECT_TRUE(in_order(box.log(), {"Unattended install mode.\n",
                                         ": Exiting on signal " + std::to_string(signo) + "\n"}));
        if (installer > 0) {
            expect_backend_told(box);
        }
    }
}

// The exit record's timestamp, made without the C library's time functions, says the same
// local time and offset as the records before it, in zones east and west of UTC.
TEST_F(FatalSignalTest, TheSignalRecordKeepsTheLocalTimeOfTheOtherRecords) {
    for (const char* zone : {"IST-5:30", "XST+3"}) {
        SCOPED_TRACE(zone);
        Sandbox& box = renew_box();
        box.supported_host();
        box.script("installer-cli", held_child("printf '[ 42%%] Copying\\n'\n"), 1);
        sandbox::RunOptions options;
        options.env["TZ"] = zone;
        const time_t before = time(nullptr);
        sandbox::RunResult result;
        std::thread run([&] { result = box.run({"-i"}, options); });
        int installer = signal_installer(box, SIGTERM);
        run.join();
        const time_t after = time(nullptr);
        EXPECT_EQ(SIGTERM, result.signal);
        const std::string log = box.log();
        const std::string started = sandbox::line_with(log, ": Unattended install mode.");
        const std::string ended = sandbox::line_with(log, ": Exiting on signal 15");
        ASSERT_GE(started.size(), 24u) << log;
        ASSERT_GE(ended.size(), 24u) << log;
        const std::string started_stamp = started.substr(0, 24);
        const std::string ended_stamp = ended.substr(0, 24);
        EXPECT_EQ(std::string(zone[3] == '-' ? "+0530" : "-0300"), started_stamp.substr(19));
        EXPECT_EQ(started_stamp.substr(19), ended_stamp.substr(19)) << log;
        for (const std::string& stamp : {started_stamp, ended_stamp}) {
            auto moment = sandbox::stamp_time(stamp);
            ASSERT_TRUE(moment.has_value()) << stamp;
            EXPECT_LE(before - 1, *moment) << stamp;
            EXPECT_GE(after + 1, *moment) << stamp;
        }
        if (installer > 0) {
            expect_backend_told(box);
        }
    }
}

}  // namespace signals
}  // namespace
