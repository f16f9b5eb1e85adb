// Back-end output that is not what the progress protocol promises: zero bytes, invalid UTF-8,
// escape sequences, lines of 1 MB, no final line end, percentages out of range. The progress
// lines among it still move the scale, nothing of it reaches the screen or the log, and the
// run ends as the back-end's exit status says.
#include <gtest/gtest.h>

#include "e2e/flow_fixtures.h"

namespace {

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
        {"a percentage of -5", "[ 45%] before\n[ -5%] under\n", ""},
    };
    return all;
}

class HardeningBackendOutputTest : public sandbox::SandboxTest {};

TEST_F(HardeningBackendOutputTest, UnattendedRunEndsByTheExitStatusAlone) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        for (int rc : {0, 3}) {
            Sandbox box;
            box.supported_host();
            box.out("installer-cli", c.output);
            box.rc("installer-cli", rc);
            auto result = box.run({"-i"});
            const std::string notice = "Please wait while installing is in progress\n";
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
            for (const char* piece : {"[ ", "xxxx", "[[[[", "title", "after", "last", "over"}) {
                EXPECT_EQ(std::string::npos, log.find(piece)) << piece;
            }
        }
    }
}

TEST_F(HardeningBackendOutputTest, ScreenRunShowsOnlyTheScaleAndEndsNormally) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.supported_host();
        box.out("installer-cli", c.output);
        box.script("installer-cli",
                   "i=0; while [ ! -e \"$FIXTURE_DIR/go\" ] && [ $i -lt 600 ]; do sleep 0.05; "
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
        EXPECT_EQ(0u, shot.find("Tembrel Ferrant for Containers 6.9 Installer")) << shot;
        EXPECT_NE(std::string::npos, shot.find("┤ installing ├")) << shot;
        EXPECT_NE(std::string::npos, shot.find("  <Tab> to switch between elements")) << shot;
        for (const char* piece : {"xxxx", "[[[[", "title", "red", "after", "first", "over"}) {
            EXPECT_EQ(std::string::npos, shot.find(piece)) << piece << "\n" << shot;
        }
        ASSERT_EQ(0, system(("touch '" + box.dir() + "/go'").c_str()));
        ASSERT_TRUE(screen.wait_for("You have successfully completed installing"))
            << screen.capture();
        screen.keys({"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
        const std::string stty = screen.stty_after_exit();
        EXPECT_NE(std::string::npos, stty.find(" icanon")) << stty;
    }
}

}  // namespace
