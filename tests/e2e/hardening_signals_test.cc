// SIGTERM, SIGHUP and SIGINT sent to the installer while a screen waits, while the spinner
// turns and while the back-end runs: the terminal and the console level are given back, the
// log says why the run ended, the parent sees the signal, and the child is left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/flow_fixtures.h"

namespace {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

// A fixture script line that holds the fixture until the test creates the file `name` (at
// most 30 seconds, so that nothing is left waiting when a test fails).
std::string hold_until(const std::string& name) {
    return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
           "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n";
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

template <typename Done>
bool eventually(Done done, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The pid the held child recorded, once it is written whole; -1 at the deadline.
int child_pid(const Sandbox& box) {
    std::string text;
    if (!eventually([&] {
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
    EXPECT_TRUE(eventually([&] { return exists(box.dir() + "/survived"); }));
}

struct Phase {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::function<void(const Screen&)> reach;
    bool child;  // a child is held while the signal comes
};

class HardeningSignalsTest : public sandbox::SandboxTest {};

TEST_F(HardeningSignalsTest, EachSignalInEachPhaseGivesTheTerminalAndConsoleLevelBack) {
    auto wait = [](const Screen& screen, const std::string& text) {
        ASSERT_TRUE(screen.wait_for(text)) << "waiting for " << text << "\n" << screen.capture();
    };
    const std::vector<Phase> phases = {
        {"welcome screen", [](Sandbox&) {},
         [&](const Screen& screen) { wait(screen, "Welcome to"); }, false},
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
             wait(screen, "You need to install the following components");
             screen.keys({"Enter"});
             wait(screen, "Please wait while downloading is in progress");
         },
         true},
        {"back-end run",
         [](Sandbox& box) {
             box.install_marker();
             box.script("installer-cli", held_child("printf '[ 42%%] Removing\\n'\n"));
         },
         [&](const Screen& screen) {
             wait(screen, "Welcome to");
             screen.keys({"Enter"});
             wait(screen, "Please select action to perform:");
             screen.keys({"Down", "Enter"});  // "Remove"
             wait(screen, " 42%");
         },
         true},
    };
    for (const auto& phase : phases) {
        for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(std::string(phase.name) + ", signal " + std::to_string(signo));
            Sandbox box;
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
            if (phase.child) {
                expect_child_survived(box);
            }
        }
    }
}

TEST_F(HardeningSignalsTest, AnUnattendedRunEndsByTheSignalAndLeavesTheBackEndRunning) {
    for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        Sandbox box;
        box.supported_host();
        box.set_printk("7\t4\t1\t7\n");
        box.script("installer-cli", held_child("printf '[ 42%%] Copying\\n'\n"));
        sandbox::RunResult result;
        std::thread run([&] { result = box.run({"-i"}); });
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
        } else {
            ADD_FAILURE() << "the installer was not found above the back-end";
            installer = -1;
            ASSERT_EQ(0, system(("touch '" + box.dir() + "/go'").c_str()));
        }
        run.join();
        EXPECT_EQ(signo, result.signal);
        EXPECT_EQ("7\t4\t1\t7\n", box.printk());  // never touched in an unattended run
        EXPECT_TRUE(in_order(box.log(), {"Unattended install mode.\n",
                                         ": Exiting on signal " + std::to_string(signo) + "\n"}));
        if (installer > 0) {
            expect_child_survived(box);
        }
    }
}

}  // namespace
