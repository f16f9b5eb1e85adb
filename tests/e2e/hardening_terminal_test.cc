// Terminals of every size and kind: where the windows fit, a whole installation runs with each
// window whole on the screen; where they cannot (too small, no cursor addressing, unknown),
// the run ends at once with a message that says why, the console level untouched.
#include <gtest/gtest.h>

#include "e2e/flow_fixtures.h"

namespace {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

class HardeningTerminalTest : public sandbox::SandboxTest {};

// Waits for `text`, checks that each of `whole` is on the screen, and the header and help
// lines uncovered, then presses `keys`.
void step(const Screen& screen, const std::string& text, std::vector<std::string> whole,
          const std::vector<std::string>& keys) {
    ASSERT_TRUE(screen.wait_for(text)) << "waiting for " << text << "\n" << screen.capture();
    const std::string shot = screen.capture();
    whole.push_back("Tembrel Ferrant for Containers 6.9 Installer - (c) Tembrel");
    whole.push_back("  <Tab> to switch between elements  |  <Space> to select");
    for (const auto& piece : whole) {
        EXPECT_NE(std::string::npos, shot.find(piece)) << piece << "\n" << shot;
    }
    screen.keys(keys);
}

TEST_F(HardeningTerminalTest, AWholeInstallationRunsOnEveryTerminalThatFitsTheWindows) {
    struct Size {
        int cols;
        int rows;
    };
    // 71 x 19 is the smallest that holds every window whole.
    for (Size size : {Size{80, 24}, Size{200, 60}, Size{71, 19}}) {
        SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
        Sandbox box;
        box.supported_host();
        box.rc("check_selinux.sh", 0);
        packages_to_install(box);
        box.script("installer-cli", "printf '[ 42%%] Copying\\n'\nsleep 0.5\n");
        Screen screen(box, {}, size.cols, size.rows);
        step(screen, "Welcome to",
             {"Tembrel Ferrant for Containers 6.9 Installer", "┐", "┘", "Next >", "Cancel",
              "  <Tab> to switch between elements"},
             {"Enter"});
        step(screen, "Sample licence text.", {"License Agreement", "Accept", "Decline", "┘"},
             {"BTab", "Enter"});
        step(screen, "SELinux detected.", {"Next >", "Cancel", "┘"}, {"Enter"});
        step(screen, "- libfoo", {"Component Installation", "Next >", "Cancel", "┘"}, {"Enter"});
        step(screen, " 42%", {"installing", "┘"}, {});
        step(screen, "- libopt", {"Components installation", "Ok", "┘"}, {"Enter"});
        step(screen, "You have successfully completed installing",
             {"Installation Completed", "Exit", "┘"}, {"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
    }
}

TEST_F(HardeningTerminalTest, ATerminalThatCannotHoldTheScreensEndsTheRunWithItsReason) {
    struct Case {
        int cols;
        int rows;
        std::string term;
        std::string message;
        std::string log_line;
    };
    const std::string unattended =
        "\nRun it from another terminal, or unattended with --install "
        "or --remove.";
    const std::string too_small = "\nEnlarge it, or run unattended with --install or --remove.";
    const std::vector<Case> cases = {
        {40, 10, "xterm",
         "cannot open the screen: the terminal has 40 columns and 10 rows, and the screens need "
         "at least 71 columns and 19 rows." +
             too_small,
         "Cannot open the screen: the terminal is too small.\n"},
        {70, 24, "xterm",
         "cannot open the screen: the terminal has 70 columns and 24 rows, and the screens need "
         "at least 71 columns and 19 rows." +
             too_small,
         "Cannot open the screen: the terminal is too small.\n"},
        {80, 18, "xterm",
         "cannot open the screen: the terminal has 80 columns and 18 rows, and the screens need "
         "at least 71 columns and 19 rows." +
             too_small,
         "Cannot open the screen: the terminal is too small.\n"},
        {80, 24, "dumb",
         "cannot open the screen: the terminal \"dumb\" is unknown or cannot position the "
         "cursor." +
             unattended,
         "Cannot open the screen: the terminal is unknown or cannot position the cursor.\n"},
        {80, 24, "no-such-terminal",
         "cannot open the screen: the terminal \"no-such-terminal\" is unknown or cannot "
         "position the cursor." +
             unattended,
         "Cannot open the screen: the terminal is unknown or cannot position the cursor.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " " + c.term);
        Sandbox box;
        box.set_printk("7\t4\t1\t7\n");
        sandbox::RunOptions options;
        options.env["TERM"] = c.term;
        options.keep_pane = true;
        Screen screen(box, {}, c.cols, c.rows, options);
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
        const std::string wanted = squeezed(c.message);
        EXPECT_NE(std::string::npos, shown.find(wanted)) << screen.capture();
        EXPECT_EQ(1u, count(shown, "cannotopenthescreen")) << screen.capture();
        EXPECT_EQ("7 4 1 7\n", box.printk());
        EXPECT_TRUE(in_order(
            box.log(), {"Installer started.\n", ": " + c.log_line, ": Exiting with code 1\n"}));
        EXPECT_TRUE(box.calls().empty());
    }
}

}  // namespace
