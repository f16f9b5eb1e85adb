// One run at a time: two runs at once in every pairing of modes, the lock's place in every
// state a host may leave it in, and the console level after a killed interactive run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "e2e/flow_fixtures.h"
#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace {

using namespace flow;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

// Both paths are as the installer sees them. The tests read the same files from outside through
// run_path, so the two constants must keep their "/run" prefix.
const std::string kLockDir = "/run/tembrel-frt-agent";
const std::string kLockFile = kLockDir + "/run.lock";

// Without a final newline: the checks on standard error and on the log add it, while the screen
// check looks for the bare text in the capture.
std::string busy(int pid) {
    return "Another installation is running (process " + std::to_string(pid) +
           ").\nWait until it has ended, then start the installer again.";
}

// The sandbox's own /run, as the host path `path` under it.
std::string run_path(const Sandbox& box, const std::string& path) {
    // Drops the first four characters and puts the rest under the box: "/run/a" becomes the box's
    // directory plus "/run/a". The path must begin with "/run"; this is not checked.
    return box.dir() + "/run" + path.substr(std::string("/run").size());
}

// Uses lstat, so a link counts as present even when its target is gone. An lstat error of whatever
// kind reads as absent.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The back-end tells which process its installer said holds the lock, then waits until the
// test lets it go (at most five minutes, so that nothing is left waiting when a test fails).
const char* const kHeldBackend =
    "printf '[ 42%%] Copying\\n'\n"
    "echo \"${TMB_LOCK_HOLDER-unset}\" >\"$FIXTURE_DIR/holder.tmp\"\n"
    "mv \"$FIXTURE_DIR/holder.tmp\" \"$FIXTURE_DIR/holder\"\n"
    "i=0; while [ ! -e \"$FIXTURE_DIR/go\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); "
    "done\n";

// The unattended modes are passed to the installer as -i and -r; screen mode is a run without
// arguments.
enum class Mode { kScreen, kInstall, kRemove };

const char* mode_name(Mode mode) {
    return mode == Mode::kScreen ? "screen" : mode == Mode::kInstall ? "--install" : "--remove";
}

// A run held inside its back-end, in any mode.
class HeldRun {
  public:
    // Returns without waiting for the back-end, so a test must call holder() before it may count
    // on the lock being held. The script has to be in place before the run starts. It writes the
    // pid under a temporary name and renames it, so that a poll cannot read a half-written file.
    HeldRun(Sandbox& box, Mode mode) : box_(box), mode_(mode) {
        box.script("installer-cli", kHeldBackend);
        if (mode == Mode::kRemove) {
            box.install_marker();
        }
        if (mode == Mode::kScreen) {
            sandbox::RunOptions options;
            options.name = "first";
            screen_ = std::make_unique<Screen>(box, std::vector<std::string>{}, 80, 24, options);
            at(*screen_, kWelcome, {"Enter"});
            at(*screen_, "Sample licence text.", {"BTab", "Enter"});
        } else {
            // box.run returns only when the installer has ended, and this one waits for the test,
            // hence the thread. It uses this object's members, which stay valid because the
            // destructor joins before they go.
            thread_ = std::thread([this] {
                sandbox::RunOptions options;
                options.name = "first";
                result_ = box_.run({mode_ == Mode::kInstall ? "-i" : "-r"}, options);
            });
        }
    }
    // Also covers a test that an ASSERT ends early. Without the release the join would last until
    // the back-end's own time limit, and destroying a thread that is still joinable would
    // terminate the whole test program. After finish() the thread is no longer joinable and only
    // the harmless second touch remains.
    ~HeldRun() {
        release();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The pid that the back-end got in TMB_LOCK_HOLDER; -1 at the deadline.
    int holder() const {
        std::string text;
        // The lambda writes to the outer text, so the content that ended the wait is the content
        // parsed below. stoi ignores the line end, but throws on the "unset" that the back-end
        // writes when the variable is missing.
        if (!sandbox::eventually([&] {
                text = sandbox::read_file(box_.dir() + "/holder");
                return !text.empty();
            })) {
            return -1;
        }
        return std::stoi(text);
    }

    void release() const { (void)system(("touch '" + box_.dir() + "/go'").c_str()); }

    // Lets the back-end go and takes the run to its end; its exit status.
    int finish() {
        // Must come before either wait, since the run cannot end while its back-end is held. Call
        // finish() once at most: a second join() would throw.
        release();
        if (screen_) {
            at(*screen_, kInstallTitle, {"Enter"});
            return screen_->wait_exit().value_or(-1);
        }
        thread_.join();
        // Read only after the join, which makes the thread's write to result_ visible here.
        return result_.status;
    }

    // Null unless the run is in screen mode.
    const Screen* screen() const { return screen_.get(); }

  private:
    // Not owned: the sandbox must outlive this object. The tests declare the HeldRun after the box
    // is renewed and inside the same scope.
    Sandbox& box_;
    Mode mode_;
    std::unique_ptr<Screen> screen_;
    std::thread thread_;
    sandbox::RunResult result_;
};

class RunLockTest : public sandbox::SandboxTest {};

TEST_F(RunLockTest, ASecondRunInAnyModeEndsWithOneAndNamesTheHolder) {
    for (Mode first : {Mode::kScreen, Mode::kInstall, Mode::kRemove}) {
        for (Mode second : {Mode::kScreen, Mode::kInstall, Mode::kRemove}) {
            SCOPED_TRACE(std::string(mode_name(first)) + " then " + mode_name(second));
            Sandbox& box = renew_box();
            box.supported_host();
            box.set_printk("7\t4\t1\t7\n");
            HeldRun held(box, first);
            const int holder = held.holder();
            ASSERT_GT(holder, 0) << "the back-end did not get the holder's pid";
            // Ties the pid to a process started from this sandbox's own tree, so that a number
            // which merely looks like a pid does not pass.
            const std::string cmdline =
                sandbox::read_file("/proc/" + std::to_string(holder) + "/cmdline");
            EXPECT_NE(std::string::npos, cmdline.find(box.tree() + "/bin/install")) << cmdline;
            if (held.screen() != nullptr) {
                EXPECT_EQ(held.screen()->pid(), holder);
            }
            EXPECT_EQ(std::to_string(holder) + "\n", sandbox::read_file(run_path(box, kLockFile)));
            // Taken while the first run is held, because the value depends on its mode: a screen
            // run has lowered the level by now, an unattended one has not touched it.
            const std::string printk_held = box.printk();

            sandbox::RunOptions options;
            options.name = "second";
            if (second == Mode::kScreen) {
                // The pane stays, to show what the run printed; it never opens its screens.
                options.keep_pane = true;
                Screen screen(box, {}, 80, 24, options);
                EXPECT_EQ(1, screen.wait_exit());
                const std::string shot = screen.capture();
                EXPECT_NE(std::string::npos, shot.find(busy(holder))) << shot;
                EXPECT_EQ(std::string::npos, shot.find(kHeaderProduct)) << shot;
            } else {
                auto result = box.run({second == Mode::kInstall ? "-i" : "-r"}, options);
                EXPECT_EQ(1, result.status);
                EXPECT_EQ(busy(holder) + "\n", result.err);
                EXPECT_EQ("", result.out);
            }
            // The second run changed nothing: the console level, the lock, the children.
            EXPECT_EQ(printk_held, box.printk());
            EXPECT_EQ(std::to_string(holder) + "\n", sandbox::read_file(run_path(box, kLockFile)));
            // The one back-end run is the first installer's; the second has to stop before it
            // starts its own.
            EXPECT_EQ(1u, flow::backend_runs(box).size());

            // The first goes on unharmed.
            EXPECT_EQ(0, held.finish());
            // The white space tells who wrote last. The test sets the level with tabs, and a
            // screen run writes it back with single spaces. The tabs surviving an unattended run
            // show that it never wrote the level.
            EXPECT_EQ(first == Mode::kScreen ? "7 4 1 7\n" : "7\t4\t1\t7\n", box.printk());
            EXPECT_EQ(1u, flow::backend_runs(box).size());
            const std::string log = box.log();
            // Both runs write to the same log. Each notes its start, but only the refused one logs
            // an exit code, so one such line means that the first ended normally.
            EXPECT_EQ(2u, count(log, "Installer started.\n")) << log;
            EXPECT_TRUE(
                in_order(log, {"Installer started.\n", "Installer started.\n",
                               ": Error: " + busy(holder) + "\n", ": Exiting with code 1\n"}));
            EXPECT_EQ(1u, count(log, "Exiting with code")) << log;
        }
    }
}

TEST_F(RunLockTest, TheSecondRunSaysItInTheUsersLanguage) {
    Sandbox& box = renew_box();
    box.supported_host();
    // The translations have to be in the sandbox's tree before the run.
    std::filesystem::copy(INSTALL_TREE "/resources", box.tree() + "/resources",
                          std::filesystem::copy_options::recursive);
    HeldRun held(box, Mode::kInstall);
    const int holder = held.holder();
    ASSERT_GT(holder, 0);
    sandbox::RunOptions options;
    options.name = "second";
    // C.UTF-8 names no language, so German can only come from LANGUAGE, and the host needs no
    // German locale.
    options.env["LANG"] = "C.UTF-8";
    options.env["LANGUAGE"] = "de";
    auto result = box.run({"-i"}, options);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("Eine andere Installation läuft bereits (Prozess " + std::to_string(holder) +
                  ").\nWarten Sie, bis sie beendet ist, und starten Sie das "
                  "Installationsprogramm dann erneut.\n",
              result.err);
    EXPECT_EQ(0, held.finish());
}

struct PlaceCase {
    const char* name;
    std::string setup;  // shell commands that make the sandbox's /run ($BOX/run) before the run
    int status;
    std::string err;             // the whole standard error
    // Needs its own flag because the setup commands run outside the sandbox's namespace, where the
    // remount has to happen.
    bool read_only_run = false;  // /run cannot be written
};

// Returns void because ASSERT macros require it. A failure is recorded, but it leaves only this
// function; the calling test goes on.
void sh(const std::string& cmd) {
    ASSERT_EQ(0, system(cmd.c_str())) << cmd;
}

// A pid that no process has: a child that has ended and been reaped.
int dead_pid() {
    pid_t child = fork();
    if (child == 0) {
        // Skips the exit handlers and buffered output that the child has inherited from the test
        // program.
        _exit(0);
    }
    (void)waitpid(child, nullptr, 0);
    return child;
}

TEST_F(RunLockTest, TheLockIsTakenOverWhenStaleAndRefusedWhereItCannotBeUsed) {
    // A refusal reads as this prefix, the reason, then the text below: "Cannot use the
    // installation lock /run/tembrel-frt-agent/run.lock: Is a directory.", followed by the
    // explanation on a new line.
    const std::string unusable = "Cannot use the installation lock " + kLockFile + ": ";
    const std::string refused =
        ".\nIt keeps a second installation from running at the same time, so this one does not "
        "start.\n";
    // $BOX stays literal here and is expanded by the shell in sh(), since each case gets a new box
    // after this table is built.
    const std::string dir = "$BOX/run/tembrel-frt-agent";
    const std::string lock = dir + "/run.lock";
    const std::vector<PlaceCase> cases = {
        {"a lock file of a process that has ended",
         "mkdir -p -m 0700 " + dir + " && echo " + std::to_string(dead_pid()) + " >" + lock, 0, ""},
        {"a lock file that holds no pid", "mkdir -p " + dir + " && printf 'x\\000y' >" + lock, 0,
         ""},
        {"no lock directory", "", 0, ""},
        {"no /run/lock either", "rmdir $BOX/run/lock", 0, ""},
        {"a lock directory and a lock open to everyone",
         "mkdir -p -m 0777 " + dir + " && touch " + lock + " && chmod 0666 " + lock, 0, ""},
        {"a link and a file planted in the old place",
         "chmod 1777 $BOX/run/lock && echo keep >$BOX/target && ln -s $BOX/target "
         "$BOX/run/lock/tembrel-frt-agent.lock",
         0, ""},
        {"the lock directory is a file", "touch " + dir, 1, unusable + "Not a directory" + refused},
        {"the lock directory is a link",
         "mkdir -m 0700 $BOX/elsewhere && ln -s $BOX/elsewhere " + dir, 1,
         unusable + "Not a directory" + refused},
        {"the lock directory is another user's", "mkdir -m 0700 " + dir + " && chown 65534 " + dir,
         1, unusable + "its directory is not a directory owned by root" + refused},
        {"the lock is a link",
         "mkdir -p " + dir + " && echo keep >$BOX/target && ln -s $BOX/target " + lock, 1,
         unusable + "Too many levels of symbolic links" + refused},
        {"the lock is a directory", "mkdir -p " + lock, 1, unusable + "Is a directory" + refused},
        {"the lock is a file of another user's",
         "mkdir -p " + dir + " && touch " + lock + " && chown 65534 " + lock, 1,
         unusable + "it is not a plain file owned by root" + refused},
        {"the lock has a second name",
         "mkdir -p " + dir + " && touch " + lock + " && ln " + lock + " $BOX/second-name", 1,
         unusable + "it is not a plain file owned by root" + refused},
        {"a read-only /run without the lock directory", "", 1,
         unusable + "Read-only file system" + refused, true},
        {"a read-only /run with the directory but without the lock", "mkdir -m 0700 " + dir, 1,
         unusable + "Read-only file system" + refused, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        if (!c.setup.empty()) {
            sh("BOX=" + box.dir() + "; mkdir -p -m 0755 $BOX/run $BOX/run/lock && " + c.setup);
        }
        box.script("installer-cli", "echo \"$TMB_LOCK_HOLDER\" >\"$FIXTURE_DIR/holder\"\n");
        std::vector<std::string> args = {"-i"};
        sandbox::RunOptions options;
        if (c.read_only_run) {
            // Root writes wherever the modes say no: the sandbox's /run is made read-only
            // inside the run's namespace instead.
            options.program = "/bin/sh";
            // With sh -c, the first word after the command string becomes $0, here the installer's
            // path. The exec replaces the shell, so the installer runs under the shell's pid and
            // its exit status is the one returned.
            args = {"-c", "mount -o remount,bind,ro /run && exec \"$0\" -i",
                    box.tree() + "/bin/install"};
        }
        auto result = box.run(args, options);
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.err, result.err);
        const std::string log = box.log();
        if (c.status == 0) {
            // The run took the lock: its pid was in the lock file and in the back-end's
            // environment, and the lock's directory is as it should be.
            const std::string holder = sandbox::read_file(box.dir() + "/holder");
            EXPECT_NE("", holder);
            // The run has ended by now, so the pid stays in the file afterwards. A leftover pid is
            // thus the normal state that the next run finds, as in the table's first case.
            EXPECT_EQ(holder, sandbox::read_file(run_path(box, kLockFile)));
            struct stat st;
            ASSERT_EQ(0, lstat(run_path(box, kLockDir).c_str(), &st));
            // The whole mode is compared, type bits included: 040000 for a directory plus 0700.
            // The case that starts at 0777 and 0666 must therefore end with the modes tightened.
            EXPECT_EQ(040700u, st.st_mode);
            EXPECT_EQ(0u, st.st_uid);
            ASSERT_EQ(0, lstat(run_path(box, kLockFile).c_str(), &st));
            EXPECT_EQ(0100600u, st.st_mode);
        } else {
            EXPECT_EQ(0u, box.calls().size()) << "nothing may run without the lock";
            EXPECT_TRUE(in_order(
                log, {"Installer started.\n", ": Error: " + unusable, ": Exiting with code 1\n"}));
        }
        // Catches a lock created through the directory link. In the other cases the directory does
        // not exist and the output is empty as well.
        EXPECT_EQ("", sandbox::command_output("ls -A " + box.dir() + "/elsewhere 2>/dev/null"));
        if (exists(box.dir() + "/target")) {
            // The planted links point to this file; changed content would mean that the run wrote
            // through one.
            EXPECT_EQ("keep\n", sandbox::read_file(box.dir() + "/target"));
        }
    }
}

TEST_F(RunLockTest, ARunAfterAKilledInteractiveRunRestoresTheOriginalConsoleLevel) {
    for (Mode next : {Mode::kScreen, Mode::kInstall}) {
        SCOPED_TRACE(mode_name(next));
        Sandbox& box = renew_box();
        box.supported_host();
        box.set_printk("7\t4\t1\t7\n");
        // Lies beside the lock directory, not in it.
        const std::string kept = run_path(box, "/run/tembrel-frt-agent.console-level");
        {
            sandbox::RunOptions options;
            options.name = "killed";
            Screen screen(box, {}, 80, 24, options);
            ASSERT_TRUE(screen.wait_for(kWelcome)) << screen.capture();
            EXPECT_EQ("3 4 1 7\n", box.printk());
            // The original level is already on disk while the lowered one is in force, which is
            // what lets a later run restore it.
            EXPECT_EQ("7 4 1 7\n", sandbox::read_file(kept));
            // SIGKILL cannot be caught, so the run has no chance to clean up. The status expected
            // below is 128 + 9 = 137.
            ASSERT_EQ(0, kill(screen.pid(), SIGKILL));
            EXPECT_EQ(128 + SIGKILL, screen.wait_exit());
        }
        EXPECT_EQ("3 4 1 7\n", box.printk()) << "nothing could restore it";

        if (next == Mode::kScreen) {
            // The level to restore at the end is the original one, not the lowered one.
            Screen screen(box, {});
            ASSERT_TRUE(screen.wait_for(kWelcome)) << screen.capture();
            EXPECT_EQ("3 4 1 7\n", box.printk());
            // Had this run saved the level it found, the file would now say 3 and the original 7
            // would be lost.
            EXPECT_EQ("7 4 1 7\n", sandbox::read_file(kept));
            at(screen, kWelcome, {"Tab", "Enter"});
            at(screen, kConfirm, {"Tab", "Enter"});
            // The run is left from the welcome screen and confirmed, so the level must come back
            // without an installation too.
            EXPECT_EQ(10, screen.wait_exit());
        } else {
            // An unattended run does not lower the level itself, yet it must still restore what
            // the killed run left behind.
            EXPECT_EQ(0, box.run({"-i"}).status);
        }
        EXPECT_EQ("7 4 1 7\n", box.printk());
        // A file left here would make a later run restore a level that is no longer current.
        EXPECT_FALSE(exists(kept));
        EXPECT_NE(std::string::npos,
                  box.log().find(": Console printk level of an interrupted run restored: 7 4 1 "
                                 "7\n"))
            << box.log();
    }
}

}  // namespace
