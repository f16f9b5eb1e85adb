// Screen mode in a real terminal: the welcome screen, the cancel confirmation, the error
// dialog and the console log level.
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using sandbox::Sandbox;
using sandbox::Screen;

const char* const kWelcomeTitle = "Tembrel Ferrant for Containers Installer";
const char* const kConfirm = "Are you sure you want to cancel?";

class ScreenModeTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        box_ = std::make_unique<Sandbox>();
        box_->supported_host();
    }
    std::unique_ptr<Sandbox> box_;
};

TEST_F(ScreenModeTest, WelcomeShowsHeaderHelpLineAndButtonsAtTheirColumns) {
    box_->set_printk("4\t4\t1\t7\n");
    Screen screen(*box_, {});
    ASSERT_TRUE(screen.wait_for("Welcome to Tembrel Ferrant for Containers Installer!"))
        << screen.capture();
    const std::string shot = screen.capture();
    EXPECT_EQ(0u, shot.find("Tembrel Ferrant for Containers 6.9 Installer")) << shot;
    EXPECT_NE(std::string::npos, shot.find(kWelcomeTitle));
    EXPECT_NE(std::string::npos,
              shot.find("  <Tab> to switch between elements  |  <Space> to select"));
    // The button row: 36 columns of padding, "Next >", one column, "Cancel" (a newt button
    // is its label, a blank and a frame column on each side, and a shadow column).
    auto text = sandbox::locate(shot, "Welcome to");
    auto next = sandbox::locate(shot, "Next >");
    auto cancel = sandbox::locate(shot, "Cancel │");
    EXPECT_EQ(text.first + 36 + 2, next.first) << shot;
    EXPECT_EQ(next.first + 12, cancel.first);
    EXPECT_EQ(next.second, cancel.second);
    // The console level is lowered to 3 while the screens are up.
    EXPECT_EQ("3 4 1 7\n", box_->printk());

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
    EXPECT_EQ("4 4 1 7\n", box_->printk());
    EXPECT_NE(std::string::npos, box_->log().find(": Exiting with code 10\n"));
    // The terminal is back in cooked mode with echo.
    const std::string stty = screen.stty_after_exit();
    EXPECT_NE(std::string::npos, stty.find(" icanon")) << stty;
    EXPECT_NE(std::string::npos, stty.find(" echo ")) << stty;
}

TEST_F(ScreenModeTest, EscapeAndF12GoOnAtTheWelcomeButConfirmACancel) {
    for (const char* key : {"Escape", "F12"}) {
        Sandbox box;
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
        Sandbox box;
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
        Sandbox box;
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
