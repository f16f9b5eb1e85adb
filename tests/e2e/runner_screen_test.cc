// The command runner and the progress reader in screen mode, in a real terminal: the spinner's
// frames, the progress scale across the parts of an upgrade, and a child's standard error kept
// off the screen. A test program enters screen mode as the installer does and runs commands.
// Then back-end output that breaks the progress protocol, through the installer itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/flow_fixtures.h"
#include "exec/shell_quote.h"
#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using sandbox::RunOptions;
using sandbox::Sandbox;
using sandbox::Screen;

bool poll_for(const auto& done, std::chrono::milliseconds timeout = sandbox::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The characters written to a terminal, without its control sequences.
std::string printed(const std::string& raw) {
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size()) {
            if (raw[i + 1] == '[') {
                // Parameters up to the final byte.
                for (i += 2; i < raw.size() && (raw[i] < '@' || raw[i] > '~'); ++i) {
                }
            } else {
                i += raw[i + 1] == '(' || raw[i + 1] == ')' ? 2 : 1;
            }
        } else if (static_cast<unsigned char>(raw[i]) >= ' ') {
            text += raw[i];
        }
    }
    return text;
}

class RunnerScreenTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        renew_box();
        demo_.program = std::string(TOOLS_DIR) + "/runner_demo";
    }

    std::string path(const std::string& name) const { return box().dir() + "/" + name; }

    void touch(const std::string& name) const { std::ofstream(path(name)).flush(); }

    // A shell step that waits for the test to touch `name`.
    std::string wait_step(const std::string& name) const {
        const std::string file = shell_quote(path(name));
        return "i=0; until [ -e " + file +
               " ] || [ $i -ge 15000 ]; do sleep 0.02; i=$((i+1)); done";
    }

    // The demo's arguments: report, hold file, mode and its arguments.
    std::vector<std::string> args(const std::vector<std::string>& rest, bool start = false) const {
        std::vector<std::string> words = {"--out", path("report"), "--hold", path("hold")};
        if (start) {
            words.insert(words.end(), {"--start", path("start")});
        }
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    }

    // The report, once written: each line's first word and the rest (repeated keys numbered
    // from the second on: "result", "result2").
    std::map<std::string, std::string> report() const {
        std::map<std::string, std::string> values;
        if (!poll_for([&] { return !sandbox::read_file(path("report")).empty(); })) {
            return values;
        }
        std::istringstream lines(sandbox::read_file(path("report")));
        std::string line;
        while (std::getline(lines, line)) {
            std::string key = line.substr(0, line.find(' '));
            std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : "";
            std::string name = key;
            for (int n = 2; values.count(name) != 0; ++n) {
                name = key + std::to_string(n);
            }
            values[name] = value;
        }
        return values;
    }

    RunOptions demo_;
};

TEST_F(RunnerScreenTest, ASpinnerForACommandThatEndsAtOnceShowsOneFrame) {
    Screen screen(box(), args({"spinner", "echo quick"}, true), 80, 24, demo_);
    screen.record(path("terminal"));
    touch("start");
    auto values = report();
    ASSERT_EQ("0", values["result"]) << screen.capture();
    EXPECT_EQ("quick", values["captured"]);
    // The window is gone once the command has been run.
    const std::string shot = screen.capture();
    EXPECT_EQ(std::string::npos, shot.find(kSpinnerSentence)) << shot;
    EXPECT_NE(std::string::npos, shot.find(kHeaderProduct));
    touch("hold");
    EXPECT_EQ(0, screen.wait_exit());

    // One frame: the first character of the cycle, shown for 200 ms, and no other; a later
    // frame would write its character again (unless a loaded machine kept the command from
    // ending for another 200 ms: one frame more for each). Everything drawn is recorded once
    // the screen has been left (the terminal's alternate screen ends).
    const double elapsed_ms = std::stod(values["elapsed_ms"]);
    EXPECT_GE(elapsed_ms, 200.0);
    std::string terminal;
    EXPECT_TRUE(poll_for([&] {
        terminal = sandbox::read_file(path("terminal"));
        return terminal.find("\x1b[?1049l") != std::string::npos;
    }));
    const std::string first = kSpinnerSentence + " /";
    ASSERT_NE(std::string::npos, terminal.find(first));
    const std::string after = printed(terminal.substr(terminal.find(first) + first.size()));
    const auto later = std::count_if(after.begin(), after.end(), [](char c) {
        return std::string("/-\\|").find(c) != std::string::npos;
    });
    EXPECT_LE(later, static_cast<long>((elapsed_ms - 200.0) / 200.0)) << after;
}

TEST_F(RunnerScreenTest, TheSpinnerTurnsUntilTheOutputEndsThenItsWindowGoes) {
    const std::string cmd = "echo started; " + wait_step("go") + "; echo ended; exit 7";
    Screen screen(box(), args({"spinner", cmd}), 80, 24, demo_);
    // Through the whole cycle and round to its start again.
    for (const char* spinner : {"/", "-", "\\", "|", "/"}) {
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence + " " + spinner)) << screen.capture();
    }
    // An untitled 50 x 5 window, its text at column 1 and row 1 inside the frame.
    const std::string shot = screen.capture();
    auto top = sandbox::locate(shot, "┌");
    auto text = sandbox::locate(shot, kSpinnerSentence);
    auto bottom = sandbox::locate(shot, "└");
    EXPECT_EQ(top.first + 2, text.first) << shot;
    EXPECT_EQ(top.second + 2, text.second) << shot;
    EXPECT_EQ(top.second + 6, bottom.second) << shot;
    EXPECT_EQ(14, top.first) << shot;  // centred at (80 - 50) / 2, the frame one to the left
    touch("go");
    auto values = report();
    EXPECT_EQ("7", values["result"]);
    EXPECT_EQ("started", values["captured"]);  // the rest of the capture is on the next line
    EXPECT_TRUE(screen.wait_gone(kSpinnerSentence)) << screen.capture();
    touch("hold");
    EXPECT_EQ(0, screen.wait_exit());
    EXPECT_NE(std::string::npos, box().log().find("started\nended\n"));
}

TEST_F(RunnerScreenTest, AChildsStandardErrorGoesToTheLogInScreenModeOnly) {
    const std::string cmd = "echo complaint-on-stderr >&2; echo fine";
    for (const char* mode : {"cmd", "spinner"}) {
        renew_box();
        Screen screen(box(), args({mode, cmd}), 80, 24, demo_);
        auto values = report();
        EXPECT_EQ("0", values["result"]) << mode;
        EXPECT_TRUE(screen.wait_for(kHeaderProduct)) << mode << screen.capture();
        const std::string shot = screen.capture();
        EXPECT_EQ(std::string::npos, shot.find("complaint-on-stderr")) << mode << shot;
        touch("hold");
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_NE(std::string::npos, box().log().find("complaint-on-stderr\n")) << mode;
    }
    // Unattended, it stays on standard error.
    renew_box();
    auto result = box().run({"--unattended", "cmd", cmd}, demo_);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("complaint-on-stderr\n", result.err);
    EXPECT_EQ(std::string::npos, box().log().find("complaint-on-stderr\n"));
}

TEST_F(RunnerScreenTest, TheScaleClimbsOnceAcrossTheTwoRunsOfAnUpgrade) {
    const std::string part0 = "echo 'Resolving dependencies'; " + wait_step("go1") +
                              "; echo '[ 10%] Removing old files'; " + wait_step("go2") +
                              "; echo '[100%] Finished'; " + wait_step("go3");
    const std::string part1 = wait_step("go4") + "; echo '[ 33%] Configuring'; " +
                              wait_step("go5") + "; echo '[100%] Finished'; " + wait_step("go6");
    Screen screen(box(), args({"progress", part0, part1}), 80, 24, demo_);
    ASSERT_TRUE(screen.wait_for("┤ upgrading ├")) << screen.capture();
    ASSERT_TRUE(screen.wait_for(" 0% ")) << screen.capture();
    struct Step {
        const char* go;
        const char* shown;
    };
    for (const Step& step : {Step{"go1", " 5% "}, Step{"go2", " 50% "}, Step{"go3", " 50% "},
                             Step{"go4", " 66% "}, Step{"go5", " 100% "}}) {
        touch(step.go);
        ASSERT_TRUE(screen.wait_for(step.shown)) << step.go << screen.capture();
        EXPECT_NE(std::string::npos, screen.capture().find("┤ upgrading ├")) << step.go;
    }
    touch("go6");
    auto values = report();
    EXPECT_EQ("0", values["result"]);
    EXPECT_EQ("50", values["progress"]);
    EXPECT_EQ("0", values["result2"]);
    EXPECT_EQ("100", values["progress2"]);
    EXPECT_EQ("closed", values["scale"]);
    EXPECT_TRUE(screen.wait_gone("upgrading")) << screen.capture();
    touch("hold");
    EXPECT_EQ(0, screen.wait_exit());
}

TEST_F(RunnerScreenTest, AFailedFirstRunLeavesTheScaleOpenAndALastOneClosesIt) {
    const std::string killed = "echo '[ 40%] x'; kill -9 $$";
    {
        Screen screen(box(), args({"progress", killed, "echo never"}), 80, 24, demo_);
        auto values = report();
        EXPECT_EQ("-1", values["result"]);
        EXPECT_EQ(0u, values.count("result2"));
        EXPECT_EQ("open", values["scale"]);
        const std::string shot = screen.capture();
        EXPECT_NE(std::string::npos, shot.find("┤ upgrading ├")) << shot;
        EXPECT_NE(std::string::npos, shot.find(" 20% ")) << shot;
        touch("hold");
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_NE(std::string::npos, box().log().find("command " + killed + " got signal 9\n"));
    }
    renew_box();
    {
        const std::string failed = "echo '[ 42%] x'; exit 3";
        Screen screen(box(), args({"progress", failed}), 80, 24, demo_);
        auto values = report();
        EXPECT_EQ("3", values["result"]);
        EXPECT_EQ("42", values["progress"]);
        EXPECT_EQ("closed", values["scale"]);
        EXPECT_EQ(std::string::npos, screen.capture().find("installing"));
        touch("hold");
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_NE(std::string::npos, box().log().find("exec_with_progress: " + failed + " 3\n"));
    }
}

// Keys pressed while a child holds the window (Ctrl-L, a resize, anything else) neither hold
// the run nor wait for a further key: once the child ends, the run goes on by itself. newt's
// window opening would read every key typed before it, and after a Ctrl-L wait for one more.
TEST_F(RunnerScreenTest, KeysPressedWhileTheSpinnerTurnsLeaveTheRunGoingOn) {
    for (const char* term : {"tmux-256color", "screen"}) {
        SCOPED_TRACE(term);
        renew_box();
        RunOptions options = demo_;
        options.env["TERM"] = term;
        const std::string cmd = wait_step("go") + "; echo ended";
        Screen screen(box(), args({"spinner", cmd}), 80, 24, options);
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence)) << screen.capture();
        screen.keys({"C-l"});
        // The window is drawn again after the Ctrl-L, frame after frame.
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence + " -")) << screen.capture();
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence + " |")) << screen.capture();
        screen.keys({"x", "C-l"});
        ASSERT_TRUE(screen.wait_for(kSpinnerSentence + " /")) << screen.capture();
        touch("go");
        auto values = report();
        EXPECT_EQ("0", values["result"]) << screen.capture();
        EXPECT_EQ("ended", values["captured"]);
        EXPECT_TRUE(screen.wait_gone(kSpinnerSentence)) << screen.capture();
        touch("hold");
        EXPECT_EQ(0, screen.wait_exit());
    }
}

TEST_F(RunnerScreenTest, KeysAndResizesWhileTheScaleIsUpLeaveTheBackEndRead) {
    for (const char* term : {"tmux-256color", "screen"}) {
        SCOPED_TRACE(term);
        renew_box();
        RunOptions options = demo_;
        options.env["TERM"] = term;
        const std::string part0 = "echo '[ 20%] a'; " + wait_step("go1") + "; echo '[100%] b'";
        const std::string part1 = "echo '[ 50%] c'; " + wait_step("go2") + "; echo '[100%] d'";
        Screen screen(box(), args({"progress", part0, part1}), 80, 24, options);
        ASSERT_TRUE(screen.wait_for(" 10% ")) << screen.capture();
        // Ctrl-L alone, then with a resize after it, then a key and a resize.
        screen.keys({"C-l"});
        ASSERT_TRUE(screen.wait_for("┤ upgrading ├")) << screen.capture();
        // The window's frame at its centred column, (cols - 50) / 2 - 1.
        auto frame_at = [&](int column) {
            return poll_for([&] { return sandbox::locate(screen.capture(), "┌").first == column; });
        };
        screen.keys({"C-l"});
        screen.resize(90, 30);
        ASSERT_TRUE(frame_at(19)) << screen.capture();
        touch("go1");
        ASSERT_TRUE(screen.wait_for(" 75% ")) << screen.capture();
        screen.keys({"y", "C-l"});
        screen.resize(80, 24);
        ASSERT_TRUE(frame_at(14)) << screen.capture();
        ASSERT_TRUE(screen.wait_for(" 75% ")) << screen.capture();
        touch("go2");
        auto values = report();
        EXPECT_EQ("0", values["result"]) << screen.capture();
        EXPECT_EQ("0", values["result2"]);
        EXPECT_EQ("100", values["progress2"]);
        EXPECT_EQ("closed", values["scale"]);
        touch("hold");
        EXPECT_EQ(0, screen.wait_exit());
    }
}

// A back-end whose percentage moves on every line: the scale is drawn a few dozen times a second
// at most, so the terminal gets a few kilobytes instead of one update per line, and the last
// value is drawn all the same, while the back-end goes on silently and when its run ends (the
// scale of a failed first run stays open on that value).
TEST_F(RunnerScreenTest, AScaleMovingOnEveryLineIsDrawnAtAFrameRateAndEndsOnItsLastValue) {
    const std::string burst =
        "awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"[%3d%%] moving\\n\", i % 2 ? 10 : "
        "90 }'";
    for (bool failed_first_run : {false, true}) {
        SCOPED_TRACE(failed_first_run ? "a failed first run of two" : "one run");
        renew_box();
        const char* shown = failed_first_run ? " 22% " : " 37% ";
        std::vector<std::string> rest = {"progress"};
        if (failed_first_run) {
            rest.insert(rest.end(), {burst + "; echo '[ 44%] last'; kill -9 $$", "echo never"});
        } else {
            rest.push_back(burst + "; echo '[ 37%] last'; " + wait_step("go"));
        }
        Screen screen(box(), args(rest, true), 80, 24, demo_);
        screen.record(path("terminal"));
        touch("start");
        ASSERT_TRUE(screen.wait_for(shown)) << screen.capture();
        const size_t sent = sandbox::read_file(path("terminal")).size();
        EXPECT_LT(sent, 64u * 1024) << "100000 updates, every one drawn";
        EXPECT_GT(sent, 0u);
        touch("go");
        auto values = report();
        EXPECT_EQ(failed_first_run ? "-1" : "0", values["result"]);
        if (failed_first_run) {
            EXPECT_NE(std::string::npos, screen.capture().find(shown)) << screen.capture();
            EXPECT_EQ("open", values["scale"]);
        }
        touch("hold");
        EXPECT_EQ(0, screen.wait_exit());
    }
}

}  // namespace

// Back-end output that is not what the progress protocol promises: zero bytes, invalid UTF-8,
// escape sequences, lines of 1 MB, no final line end, percentages out of range. The progress
// lines among it still move the scale, nothing of it reaches the screen or the log, and the
// run ends as the back-end's exit status says.
namespace {
namespace backend_output {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

struct Case {
    const char* name;
    std::string output;
    std::string shown;  // the scale's text while the back-end waits after its output, or ""
};

// A literal with zero bytes in it, whole.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"zero bytes", bytes("[ 10%] a\0b\n\0\0\n\0[ 99%]\n[ 20%]\0 x\n"), " 20%"},
        {"invalid UTF-8", "[ 30%] \xff\xfe\xc3\n\xc3\x28[ 99%]\n\xe2\x82\n", " 30%"},
        {"escape sequences",
         "\x1b[2J\x1b[H[ 99%]\n[ 40%] \x1b]0;title\x07\x1b[31mred\x1b[0m\n\x1b[?1049l\x1b"
         "c\n",
         " 40%"},
        {"a line of 1 MB", "[ 50%] " + std::string(1 << 20, 'x') + "\n", " 50%"},
        {"a line of 1 MB of brackets", std::string(1 << 20, '[') + "\n[ 55%] after\n", " 55%"},
        {"no final line end", "[ 60%] first\n[ 70%] last", " 60%"},
        {"a percentage of 999", "[999%] over\n", "100%"},
        {"a percentage of -5", "[ 45%] before\n[ -5%] under\n", "  0%"},
    };
    return all;
}

class BackendOutputTest : public sandbox::SandboxTest {};

TEST_F(BackendOutputTest, UnattendedRunEndsByTheExitStatusAlone) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        for (int rc : {0, 3}) {
            Sandbox& box = renew_box();
            box.supported_host();
            box.out("installer-cli", c.output);
            box.rc("installer-cli", rc);
            auto result = box.run({"-i"});
            const std::string notice = kWaitInstall;
            const std::string failed =
                "Error during configuration Tembrel Ferrant for Containers. Look at " + kLog +
                " for more information.";
            EXPECT_EQ(rc == 0 ? 0 : 1, result.status);
            EXPECT_EQ(rc == 0 ? notice + kInstallDone : notice, result.out);
            EXPECT_EQ(rc == 0 ? "" : failed + "\n", result.err);
            const std::string log = box.log();
            EXPECT_NE(std::string::npos,
                      log.find(": exec_with_progress: " + backend_line("-i Manifest") + " " +
                               std::to_string(rc) + "\n"))
                << log;
            for (const char* piece : {"[ ", "xxxx", "[[[[", "title", "] after", "last", "over"}) {
                EXPECT_EQ(std::string::npos, log.find(piece)) << piece;
            }
        }
    }
}

TEST_F(BackendOutputTest, ScreenRunShowsOnlyTheScaleAndEndsNormally) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        box.out("installer-cli", c.output);
        box.script("installer-cli",
                   "i=0; while [ ! -e \"$FIXTURE_DIR/go\" ] && [ $i -lt 6000 ]; do sleep 0.05; "
                   "i=$((i + 1)); done\n");
        Screen screen(box, {});
        ASSERT_TRUE(screen.wait_for("Welcome to")) << screen.capture();
        screen.keys({"Enter"});
        ASSERT_TRUE(screen.wait_for("Sample licence text.")) << screen.capture();
        screen.keys({"BTab", "Enter"});
        ASSERT_TRUE(screen.wait_for("installing")) << screen.capture();
        if (!c.shown.empty()) {
            EXPECT_TRUE(screen.wait_for(c.shown)) << screen.capture();
        }
        const std::string shot = screen.capture();
        EXPECT_EQ(0u, shot.find(kHeaderProduct)) << shot;
        EXPECT_NE(std::string::npos, shot.find("┤ installing ├")) << shot;
        EXPECT_NE(std::string::npos, shot.find("  <Tab> to switch between elements")) << shot;
        for (const char* piece : {"xxxx", "[[[[", "title", "red", "after", "first", "over"}) {
            EXPECT_EQ(std::string::npos, shot.find(piece)) << piece << "\n" << shot;
        }
        ASSERT_EQ(0, system(("touch '" + box.dir() + "/go'").c_str()));
        ASSERT_TRUE(screen.wait_for(kInstalledText)) << screen.capture();
        screen.keys({"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
        const std::string stty = screen.stty_after_exit();
        EXPECT_NE(std::string::npos, stty.find(" icanon")) << stty;
    }
}

}  // namespace backend_output
}  // namespace
