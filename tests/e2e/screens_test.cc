// The action list, the agreement, the finish screen and the progress windows in a real terminal,
// opened one at a time by the test tool screen_demo through the installer's own functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/screen_demo_fixture.h"
#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using namespace screen_demo;

using sandbox::locate;
using sandbox::RunOptions;
using sandbox::Sandbox;
using sandbox::Screen;

class ScreensTest : public sandbox::SandboxTest {};

// Polls `done` with a deadline.
bool poll_until(const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + sandbox::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---- the agreement ----------------------------------------------------------------------------

// Lines that tell the text box's width: the first fits exactly, the second is one longer; and
// more lines than the box has rows, so that its scroll bar is drawn.
std::string width_probe(int width) {
    std::string text = std::string(static_cast<size_t>(width - 5), 'K') + " LMNO\n" +
                       std::string(static_cast<size_t>(width - 5), 'P') + " QRSTU\n";
    for (int i = 3; i <= 12; ++i) {
        text += "Probe line " + std::to_string(i) + "\n";
    }
    return text;
}

struct ModeCase {
    std::string mode;
    std::string accept;
    std::string decline;
};

TEST_F(ScreensTest, AgreementOn80x24ShowsA64By10BoxAndTheButtonsPaddedBy31) {
    for (const ModeCase& c :
         {ModeCase{"0", "Accept", "Decline"}, ModeCase{"1", "Agree", "Disagree"}}) {
        SCOPED_TRACE(c.accept);
        Demo demo("lic", width_probe(64));
        demo.start({"agreement", "lic", "0", c.mode});
        const std::string shot = demo.shot_with(c.decline);
        ASSERT_NE("", shot) << demo.screen().capture();
        EXPECT_NE(std::string::npos, shot.find("┤ License Agreement ├")) << shot;
        EXPECT_EQ(0u, shot.find(kHeaderProduct));

        // 64 columns: a line of 64 stays whole, one of 65 wraps its last word.
        auto first = locate(shot, "KKKKK");
        EXPECT_NE(std::string::npos, sandbox::line_with(shot, "LMNO").find("KKKK")) << shot;
        EXPECT_EQ(std::string::npos, sandbox::line_with(shot, "QRSTU").find('P')) << shot;
        // 10 rows: the scroll bar a column right of the box ends with its arrow on the tenth.
        auto arrow = locate(shot, "↓");
        EXPECT_EQ(first.first + 64 + 1, arrow.first) << shot;
        EXPECT_EQ(first.second + 9, arrow.second) << shot;
        EXPECT_EQ(first.second, locate(shot, "↑").second) << shot;

        // The button row, 31 + the two buttons + 1 = 59 columns, grows to the 66 columns of
        // the box and its scroll bar: its first column takes 4 of the 7 spare ones, the second
        // 3. A label starts 3 columns into its button (frame, blank, the label's own blank).
        // The labels are found with their blanks, so that "Agree" is not the title's.
        auto accept = locate(shot, " " + c.accept + " ");
        auto decline = locate(shot, " " + c.decline + " ");
        EXPECT_EQ(first.first + 31 + 4 + 2, accept.first) << shot;
        EXPECT_EQ(accept.first + button_width(" " + c.accept + " ") + 1 + 3, decline.first);
        EXPECT_EQ(accept.second, decline.second);
        EXPECT_TRUE(demo.focus_on(c.decline)) << shot;
        demo.screen().keys({"Enter"});
        EXPECT_EQ("0", demo.result());
    }
}

struct KeysCase {
    std::string def;
    std::vector<std::string> keys;
    std::string result;
};

std::string describe(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& key : keys) {
        text += key + " ";
    }
    return text;
}

// A licence longer than its box, so that the text scrolls.
std::string long_licence() {
    std::string text;
    for (int i = 1; i <= 200; ++i) {
        char line[80];
        (void)snprintf(line, sizeof line, "Licence line %03d: the quick brown fox jumps over.\n",
                       i);
        text += line;
    }
    return text;
}

// Only the decline button declines: the accept button, Escape and F12 accept. The arrow keys
// move the focus as newt's forms move it, in the order text, " Accept ", " Decline ".
TEST_F(ScreensTest, AgreementDeclinesOnlyOnTheDeclineButton) {
    const std::vector<KeysCase> cases = {
        {"0", {"Enter"}, "0"},
        {"0", {"Escape"}, "1"},
        {"0", {"F12"}, "1"},
        {"0", {"BTab", "Enter"}, "1"},
        {"0", {"Up", "Enter"}, "1"},
        {"0", {"Left", "Enter"}, "1"},
        {"0", {"Down", "Enter"}, "0"},
        {"1", {"Enter"}, "1"},
        {"1", {"Escape"}, "1"},
        {"1", {"F12"}, "1"},
        {"1", {"Tab", "Enter"}, "0"},
        {"1", {"Down", "Enter"}, "0"},
        {"1", {"Right", "Enter"}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("def_butt " + c.def + ": " + describe(c.keys));
        Demo demo("lic", long_licence());
        demo.start({"agreement", "lic", c.def, "0"});
        ASSERT_NE("", demo.shot_with("Licence line 001")) << demo.screen().capture();
        EXPECT_TRUE(demo.focus_on(c.def == "1" ? "Accept" : "Decline"));
        demo.screen().keys(c.keys);
        EXPECT_EQ(c.result, demo.result());
    }
}

// The text is a tab stop, between " Decline " and " Accept " in the Tab order; Enter there
// answers nothing, and PgDn still scrolls it.
TEST_F(ScreensTest, TabFromDeclineReachesTheLicenceTextThenAccept) {
    for (const char* mode : {"0", "1"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        Demo demo("lic", long_licence());
        demo.start({"agreement", "lic", "0", mode});
        ASSERT_NE("", demo.shot_with("Licence line 001")) << demo.screen().capture();
        demo.screen().keys({"Tab", "Enter"});
        EXPECT_FALSE(demo.screen().wait_exit(std::chrono::milliseconds(500)));
        demo.screen().keys({"NPage"});
        ASSERT_TRUE(demo.screen().wait_for("Licence line 011")) << demo.screen().capture();
        // Back to " Decline " and round again: the text, then the accept button.
        demo.screen().keys({"BTab"});
        EXPECT_TRUE(poll_until([&] {
            return demo.focus_on(mode[0] == '0' ? "Decline" : "Disagree");
        })) << demo.screen().capture();
        demo.screen().keys({"Tab", "Tab"});
        EXPECT_TRUE(poll_until([&] {
            return demo.focus_on(mode[0] == '0' ? "Accept" : " Agree ");
        })) << demo.screen().capture();
        EXPECT_NE(std::string::npos, demo.screen().capture().find("Licence line 011"));
        demo.screen().keys({"Enter"});
        EXPECT_EQ("1", demo.result());
    }
}

TEST_F(ScreensTest, AgreementOnNarrowAndLowTerminalsKeepsTextAndButtonsUsable) {
    // 50 columns: the box is 50 wide (the window is wider than the screen and newt cuts its
    // edges off, so only line ends are compared) and 10 rows high.
    std::string licence = std::string(45, 'A') + " BCDE\n" + std::string(40, 'F') + " GHIJKLMNOP\n";
    for (int i = 3; i <= 11; ++i) {
        licence += "Narrow line " + std::to_string(i) + "\n";
    }
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"Enter"}, std::vector<std::string>{"BTab", "Enter"}}) {
        Demo demo("lic", licence);
        demo.start({"agreement", "lic", "0", "0"}, 50, 24);
        const std::string shot = demo.shot_with("BCDE");
        ASSERT_NE("", shot) << demo.screen().capture();
        EXPECT_NE(std::string::npos, sandbox::line_with(shot, "BCDE").find("AAAA")) << shot;
        EXPECT_EQ(std::string::npos, sandbox::line_with(shot, "KLMNOP").find('F')) << shot;
        // The tenth row: the first two lines take three.
        EXPECT_EQ(locate(shot, "BCDE").second + 9, locate(shot, "line 9").second) << shot;
        EXPECT_EQ(std::string::npos, shot.find("line 10")) << shot;
        demo.screen().keys(keys);
        EXPECT_EQ(keys.size() == 1 ? "0" : "1", demo.result());
    }
    // 12 rows: 12 - 14 rows would be none; one row of text is kept, the buttons stay on screen.
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"Enter"}, std::vector<std::string>{"BTab", "Enter"}}) {
        Demo demo("lic", "First licence line.\nSecond licence line.\n");
        demo.start({"agreement", "lic", "0", "0"}, 80, 12);
        const std::string shot = demo.shot_with("Decline");
        ASSERT_NE("", shot) << demo.screen().capture();
        auto text = locate(shot, "First licence line.");
        ASSERT_NE(-1, text.second) << shot;
        EXPECT_EQ(std::string::npos, shot.find("Second licence line.")) << shot;
        // The text row, the padding row, the buttons.
        EXPECT_EQ(text.second + 3, locate(shot, "Accept").second) << shot;
        EXPECT_NE(std::string::npos, shot.find(kHelpLine));
        demo.screen().keys(keys);
        EXPECT_EQ(keys.size() == 1 ? "0" : "1", demo.result());
    }
}

TEST_F(ScreensTest, LongLicenceScrollsInTheBoxWhereverTheFocusIs) {
    Demo demo("lic", long_licence());
    demo.start({"agreement", "lic", "0", "0"});
    ASSERT_NE("", demo.shot_with("Licence line 010")) << demo.screen().capture();
    std::string shot = demo.screen().capture();
    EXPECT_EQ(std::string::npos, shot.find("Licence line 011"));
    // The help line is the common one while the text scrolls.
    EXPECT_EQ(kHelpLine, sandbox::row_of(shot, 23).substr(0, kHelpLine.size())) << shot;
    demo.screen().keys({"NPage"});  // the focus stays on decline
    ASSERT_TRUE(demo.screen().wait_for("Licence line 020")) << demo.screen().capture();
    shot = demo.screen().capture();
    EXPECT_NE(std::string::npos, shot.find("Licence line 011"));
    EXPECT_EQ(std::string::npos, shot.find("Licence line 010"));
    EXPECT_TRUE(demo.focus_on("Decline"));
    demo.screen().keys({"NPage", "PPage", "PPage"});
    ASSERT_TRUE(demo.screen().wait_for("Licence line 001")) << demo.screen().capture();
    EXPECT_TRUE(demo.focus_on("Decline"));
    // On the buttons the arrow keys move the focus, not the text: Up to " Accept ".
    demo.screen().keys({"Up"});
    EXPECT_TRUE(poll_until([&] { return demo.focus_on("Accept"); })) << demo.screen().capture();
    EXPECT_NE(std::string::npos, demo.screen().capture().find("Licence line 001"));
    demo.screen().keys({"Enter"});
    EXPECT_EQ("1", demo.result());
}

// The message box's text is a tab stop when it is taller than its 6 rows, as a scrolling text
// box is; a shorter one is not.
TEST_F(ScreensTest, AMessageTallerThanItsBoxIsATabStop) {
    std::string tall = "Tembrel Ferrant for Containers was installed; please install:\n";
    for (int i = 1; i <= 12; ++i) {
        tall += "- libpackage" + std::to_string(i) + "\n";
    }
    for (bool scrolls : {true, false}) {
        SCOPED_TRACE(scrolls ? "12 packages" : "one line");
        Demo demo("text", scrolls ? tall : "One short message.\n");
        demo.start({"message", "text"});
        ASSERT_NE("", demo.shot_with("Ok")) << demo.screen().capture();
        EXPECT_TRUE(demo.focus_on("Ok"));
        EXPECT_NE(std::string::npos, demo.screen().capture().find(kHelpLine));
        demo.screen().keys({"Tab", "Enter"});
        if (scrolls) {
            EXPECT_FALSE(demo.screen().wait_exit(std::chrono::milliseconds(500)));
            demo.screen().keys({"NPage", "NPage"});
            ASSERT_TRUE(demo.screen().wait_for("libpackage12")) << demo.screen().capture();
            demo.screen().keys({"Tab", "Enter"});
        }
        EXPECT_EQ("done", demo.result());
    }
}

TEST_F(ScreensTest, LicenceEndsAfter65535BytesOrAtAZeroByte) {
    // 1023 lines of 63 characters and a newline, then a last line whose final shown byte is
    // the 65535th of the file; a box of 64 columns shows each line on a row of its own.
    std::string big;
    for (int i = 0; i < 1023; ++i) {
        char line[80];
        (void)snprintf(line, sizeof line, "row %04d %054d\n", i, 0);
        big += line;
    }
    big += std::string(51, 'x') + "END-OF-SHOWN" + "HIDDEN-TAIL\n" + std::string(5000, 'y');
    ASSERT_EQ(65535u, big.find("HIDDEN"));
    {
        Demo demo("lic", big);
        demo.start({"agreement", "lic", "1", "0"}, 80, 60);
        ASSERT_NE("", demo.shot_with("row 0000")) << demo.screen().capture();
        bool at_end = false;
        for (int page = 0; page < 40 && !at_end; ++page) {
            demo.screen().keys({"NPage"});
            at_end = demo.screen().wait_for("END-OF-SHOWN", std::chrono::milliseconds(300));
        }
        // On a loaded machine the keys may still be on their way.
        ASSERT_TRUE(at_end || demo.screen().wait_for("END-OF-SHOWN")) << demo.screen().capture();
        demo.screen().keys({"NPage"});
        ASSERT_TRUE(demo.screen().wait_for("row 1022"));
        const std::string shot = demo.screen().capture();
        EXPECT_EQ(std::string::npos, shot.find("HIDDEN")) << shot;
        EXPECT_EQ(std::string::npos, shot.find("yyy")) << shot;
        EXPECT_EQ(locate(shot, "row 1022").second + 1, locate(shot, "END-OF-SHOWN").second);
        demo.screen().keys({"Tab", "Enter"});
        EXPECT_EQ("0", demo.result());
    }
    {
        Demo demo("lic", std::string("Before the zero byte.\n\0After the zero byte.\n", 44));
        demo.start({"agreement", "lic", "0", "0"});
        const std::string shot = demo.shot_with("Before the zero byte.");
        ASSERT_NE("", shot) << demo.screen().capture();
        EXPECT_EQ(std::string::npos, shot.find("After")) << shot;
        demo.screen().keys({"Enter"});
        EXPECT_EQ("0", demo.result());
    }
}

TEST_F(ScreensTest, EmptyLicenceShowsAnEmptyBoxWithWorkingButtons) {
    for (const char* def : {"0", "1"}) {
        Demo demo("lic", "");
        demo.start({"agreement", "lic", def, "0"});
        const std::string shot = demo.shot_with("Decline");
        ASSERT_NE("", shot) << demo.screen().capture();
        auto title = locate(shot, "License Agreement");
        auto accept = locate(shot, "Accept");
        // Between the title and the buttons only the frame and the scroll bar.
        auto rows = rows_of(shot);
        for (int row = title.second + 1; row < accept.second - 1; ++row) {
            std::string rest = rows.at(static_cast<size_t>(row));
            for (const std::string drawn : {"│", "▒", "▮", "↑", "↓", " "}) {
                for (size_t at; (at = rest.find(drawn)) != std::string::npos;) {
                    rest.erase(at, drawn.size());
                }
            }
            EXPECT_EQ("", rest) << shot;
        }
        demo.screen().keys({"Enter"});
        EXPECT_EQ(std::string(def) == "1" ? "1" : "0", demo.result()) << def;
    }
}

TEST_F(ScreensTest, UnreadableAgreementFileEndsTheRunThroughTheErrorDialog) {
    Demo demo;
    demo.start({"agreement", "missing/LICENSE", "0", "0"});
    const std::string shot = demo.shot_with("┤ Error ├");
    ASSERT_NE("", shot) << demo.screen().capture();
    EXPECT_NE(std::string::npos,
              shot.find("Could not read missing/LICENSE: No such file or directory"))
        << shot;
    demo.screen().keys({"Enter"});
    EXPECT_EQ("exit 1", demo.result());
    const std::string log = demo.box().log();
    EXPECT_NE(std::string::npos,
              log.find(": Error: Could not read missing/LICENSE: No such file or directory\n\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find(": Exiting with code 1\n")) << log;
}

TEST_F(ScreensTest, LicenceStepFindsTheTreesLicenceOrEndsTheRun) {
    {
        Demo demo;  // the sandbox tree holds LICENSE
        demo.start({"license"});
        const std::string shot = demo.shot_with("The sandbox licence.");
        ASSERT_NE("", shot) << demo.screen().capture();
        EXPECT_NE(std::string::npos, shot.find("┤ License Agreement ├"));
        EXPECT_TRUE(demo.focus_on("Decline"));
        demo.screen().keys({"Enter"});
        EXPECT_EQ("0", demo.result());
    }
    for (bool as_directory : {false, true}) {
        Demo demo;
        demo.box().remove_tree_path("LICENSE");
        if (as_directory) {
            std::filesystem::create_directory(demo.box().tree() + "/LICENSE");
        }
        demo.start({"license"});
        const std::string shot = demo.shot_with("┤ Error ├");
        ASSERT_NE("", shot) << demo.screen().capture();
        EXPECT_NE(std::string::npos, shot.find("License agreement file 'LICENSE' cannot be found"))
            << shot;
        demo.screen().keys({"Enter"});
        EXPECT_EQ("exit 1", demo.result()) << as_directory;
    }
}

// ---- the action list --------------------------------------------------------------------------

TEST_F(ScreensTest, ListOpensWithTheDefaultEntryHighlightedAndFocused) {
    Demo demo;
    demo.start({"list"});
    const std::string shot = demo.shot_with("Remove");
    ASSERT_NE("", shot) << demo.screen().capture();
    EXPECT_NE(std::string::npos, shot.find("┤ Upgrade components ├")) << shot;
    auto text = locate(shot, kActions);
    auto upgrade = locate(shot, "Upgrade  ");  // not the title's
    auto remove = locate(shot, "Remove");
    EXPECT_EQ(text.second + 1, upgrade.second) << shot;
    EXPECT_EQ(upgrade.second + 1, remove.second);
    EXPECT_EQ(upgrade.first, remove.first);
    // The choice screens' row: 36 columns of padding, "Next >", one column, "Cancel".
    auto next = locate(shot, "Next >");
    auto cancel = locate(shot, "Cancel");
    EXPECT_EQ(text.first + 36 + 2, next.first) << shot;
    EXPECT_EQ(next.first + button_width("Next >") + 1, cancel.first);
    // The list has the focus, on its first entry.
    EXPECT_EQ(upgrade.second, demo.screen().cursor().second);
    demo.screen().keys({"Enter"});
    EXPECT_EQ("1", demo.result());
}

TEST_F(ScreensTest, ListReturnsTheHighlightedEntryHoweverItEnds) {
    const std::vector<KeysCase> cases = {
        {"0", {"Down", "Enter"}, "2"},  // Enter on the list
        {"0", {"Tab", "Enter"}, "1"},   // "Next >"
        {"0", {"Down", "Tab", "Enter"}, "2"},
        {"0", {"Escape"}, "1"},
        {"0", {"Down", "Escape"}, "2"},
        {"0", {"Down", "F12"}, "2"},
        {"1", {"Enter"}, "2"},  // entry 1 highlighted at the start
        {"1", {"Up", "Enter"}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("def " + c.def + ": " + describe(c.keys));
        Demo demo;
        demo.start({"list", c.def});
        ASSERT_NE("", demo.shot_with("Cancel")) << demo.screen().capture();
        demo.screen().keys(c.keys);
        EXPECT_EQ(c.result, demo.result());
    }
}

TEST_F(ScreensTest, ListCancelMustBeConfirmedAndGoingBackKeepsTheList) {
    {
        Demo demo;
        demo.start({"list"});
        ASSERT_NE("", demo.shot_with("Cancel"));
        demo.screen().keys({"Down", "Tab", "Tab", "Enter"});
        ASSERT_TRUE(demo.screen().wait_for(kConfirm)) << demo.screen().capture();
        demo.screen().keys({"Enter"});  // " No "
        ASSERT_TRUE(demo.screen().wait_gone(kConfirm));
        ASSERT_NE("", demo.shot_with("Remove"));
        EXPECT_TRUE(demo.focus_on("Cancel")) << demo.screen().capture();
        demo.screen().keys({"Enter"});
        ASSERT_TRUE(demo.screen().wait_for(kConfirm));
        demo.screen().keys({"Tab", "Enter"});  // " Yes "
        EXPECT_EQ("-1", demo.result());
    }
    {
        Demo demo;
        demo.start({"list"});
        ASSERT_NE("", demo.shot_with("Cancel"));
        demo.screen().keys({"Down", "Tab", "Tab", "Enter"});
        ASSERT_TRUE(demo.screen().wait_for(kConfirm));
        demo.screen().keys({"Enter"});
        ASSERT_TRUE(demo.screen().wait_gone(kConfirm));
        demo.screen().keys({"Tab", "Enter"});  // back to the list: "Remove" still highlighted
        EXPECT_EQ("2", demo.result());
    }
}

TEST_F(ScreensTest, ListHighlightsTheLastOfEqualNames) {
    Demo demo;
    demo.start({"list", "0", "Upgrade", "1", "Remove", "2", "Upgrade", "3"});
    ASSERT_NE("", demo.shot_with("Cancel"));
    demo.screen().keys({"Enter"});
    EXPECT_EQ("3", demo.result());
}

// ---- the finish screen ------------------------------------------------------------------------

struct FinishCase {
    std::string act;
    std::string title;
    std::string sentence;  // its second paragraph, as wrapped into 58 columns
};

TEST_F(ScreensTest, FinishScreenTitlesTextsAndButtonRows) {
    const std::vector<FinishCase> cases = {
        {"1", kInstallTitle, "You have successfully completed installing Tembrel Ferrant"},
        {"2", kUpgradeTitle, "You have successfully completed updating Tembrel Ferrant"},
        {"3", kInstallTitle, "You have successfully removed Tembrel Ferrant for"},
    };
    for (const auto& c : cases) {
        for (const char* reboot : {"0", "1"}) {
            SCOPED_TRACE("action " + c.act + ", reboot " + reboot);
            Demo demo;
            demo.start({"finish", c.act, reboot, "0"});
            const std::string shot = demo.shot_with("Exit");
            ASSERT_NE("", shot) << demo.screen().capture();
            EXPECT_NE(std::string::npos, shot.find("┤ " + c.title + " ├")) << shot;
            auto congratulations = locate(shot, "Congratulations!");
            auto sentence = locate(shot, c.sentence);
            EXPECT_EQ(congratulations.second + 2, sentence.second) << shot;
            EXPECT_EQ(congratulations.first, sentence.first);
            EXPECT_NE(std::string::npos, shot.find("Containers for Linux.")) << shot;
            auto exit = locate(shot, "Exit");
            if (std::string(reboot) == "0") {
                // 42 + " Exit " = 53 columns, anchored right in the text's 58.
                EXPECT_EQ(congratulations.first + 42 + 5 + 3, exit.first) << shot;
                EXPECT_EQ(std::string::npos, shot.find("Reboot"));
            } else {
                // 36 + " Exit " + "Reboot" = 58 columns; "Reboot" right next to " Exit ".
                EXPECT_EQ(congratulations.first + 36 + 3, exit.first) << shot;
                EXPECT_EQ(exit.first - 3 + button_width(" Exit ") + 2,
                          locate(shot, "Reboot").first);
            }
            EXPECT_TRUE(demo.focus_on("Exit"));
            demo.screen().keys({"Enter"});
            EXPECT_EQ("0", demo.result());
        }
    }
}

struct FinishKeysCase {
    std::string reboot;
    std::string reboot_default;
    std::vector<std::string> keys;
    std::string result;
};

TEST_F(ScreensTest, FinishScreenReportsRebootOnlyWhenItEndedOnReboot) {
    const std::vector<FinishKeysCase> cases = {
        {"0", "0", {"Escape"}, "0"}, {"0", "0", {"F12"}, "0"},
        {"0", "1", {"Enter"}, "0"},  // no "Reboot" to focus
        {"1", "1", {"Enter"}, "1"},  {"1", "1", {"Escape"}, "0"},
        {"1", "1", {"F12"}, "0"},    {"1", "1", {"Tab", "Enter"}, "0"},
        {"1", "0", {"Enter"}, "0"},  {"1", "0", {"Tab", "Enter"}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("reboot " + c.reboot + ", default " + c.reboot_default + ": " +
                     describe(c.keys));
        Demo demo;
        demo.start({"finish", "1", c.reboot, c.reboot_default});
        ASSERT_NE("", demo.shot_with("Exit")) << demo.screen().capture();
        demo.screen().keys(c.keys);
        EXPECT_EQ(c.result, demo.result());
    }
}

// ---- the progress windows ---------------------------------------------------------------------

TEST_F(ScreensTest, ScaleMovesToEachValueAndTakesValuesOutOfRange) {
    Demo demo;
    demo.start({"scale", "0", "50", "-5", "30", "150", "7"});
    const std::string shot = demo.shot_with("0%");
    ASSERT_NE("", shot) << demo.screen().capture();
    // A window of 50 by 3 inside its frame, the scale on its middle row.
    auto top = locate(shot, "┌");
    auto title = locate(shot, "┤ upgrading ├");
    auto bottom = locate(shot, "└");
    EXPECT_EQ(top.second, title.second) << shot;
    EXPECT_EQ(top.second + 4, bottom.second) << shot;
    EXPECT_EQ(top.first + 51, locate(shot, "┐").first) << shot;
    EXPECT_EQ(top.second + 2, locate(shot, "0%").second) << shot;
    // newt takes the value as unsigned, so -5 would fill the scale: it shows as 0%. 150 shows
    // as full. Each key moves to the next value; keys typed ahead would be
    // dropped.
    for (const char* shown : {" 50%", "  0%", " 30%", "100%", "  7%"}) {
        demo.screen().keys({"Enter"});
        EXPECT_TRUE(demo.screen().wait_for(shown)) << shown << "\n" << demo.screen().capture();
    }
    demo.screen().keys({"Enter"});
    EXPECT_EQ("done", demo.result());
}

TEST_F(ScreensTest, StatusWindowShowsALongMessageWrappedWithoutGrowing) {
    for (const char* length : {"1000", "4500"}) {
        SCOPED_TRACE(length);
        Demo demo;
        demo.start({"status", length});
        const std::string shot = demo.shot_with("w0001");
        ASSERT_NE("", shot) << demo.screen().capture();
        auto top = locate(shot, "┌");
        auto first = locate(shot, "w0001 w0002");
        EXPECT_EQ(top.first + 51, locate(shot, "┐").first) << shot;
        EXPECT_EQ(top.second + 6, locate(shot, "└").second) << shot;
        EXPECT_EQ(top.first + 2, first.first);
        EXPECT_EQ(top.second + 2, first.second);
        // 48 columns: eight words of five and their blanks a row, three rows.
        EXPECT_EQ(first.second, locate(shot, "w0008").second);
        EXPECT_EQ(first.second + 1, locate(shot, "w0009").second);
        EXPECT_EQ(first.second + 2, locate(shot, "w0024").second);
        EXPECT_EQ(std::string::npos, shot.find("w0025")) << shot;
        demo.screen().keys({"Enter"});
        EXPECT_EQ("done", demo.result());
    }
}

TEST_F(ScreensTest, SimpleProgressOpensNoWindowAndShowsNoTitle) {
    Demo demo;
    demo.start({"simple", "Please wait..."});
    const std::string shot = demo.shot_with(kHelpLine);
    ASSERT_NE("", shot) << demo.screen().capture();
    EXPECT_EQ(std::string::npos, shot.find("Please wait")) << shot;
    EXPECT_EQ(std::string::npos, shot.find("┌")) << shot;
    demo.screen().keys({"Enter"});
    EXPECT_EQ("handle", demo.result());
}

// ---- every window goes away --------------------------------------------------------------------

struct Step {
    std::vector<std::string> keys;
    std::string then_shows;  // what the screen shows once the keys took effect, or nothing
};

struct HoldCase {
    std::vector<std::string> args;
    std::string shown;
    std::vector<Step> steps;  // each waits for the one before: newt drops keys typed ahead
};

TEST_F(ScreensTest, NothingOfAWindowIsLeftAfterItClosed) {
    const std::vector<HoldCase> cases = {
        {{"agreement", "LICENSE", "0", "0"}, "Decline", {{{"Enter"}, ""}}},
        {{"agreement", "LICENSE", "0", "1"}, "Disagree", {{{"Escape"}, ""}}},
        {{"list"}, "Cancel", {{{"Tab", "Tab", "Enter"}, kConfirm}, {{"Tab", "Enter"}, ""}}},
        {{"list"}, "Cancel", {{{"Down", "Enter"}, ""}}},
        {{"finish", "2", "1", "1"}, "Reboot", {{{"Enter"}, ""}}},
        {{"scale", "10", "60"}, "10%", {{{"Enter"}, "60%"}, {{"Enter"}, ""}}},
        {{"status", "1200"}, "w0001", {{{"Enter"}, ""}}},
        {{"simple", "Please wait..."}, kHelpLine, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.steps.empty() ? "" : describe(c.steps[0].keys)));
        Demo demo;
        std::vector<std::string> args = {"--hold"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        demo.start(args);
        ASSERT_NE("", demo.shot_with(c.shown)) << demo.screen().capture();
        for (const auto& step : c.steps) {
            demo.screen().keys(step.keys);
            if (!step.then_shows.empty()) {
                ASSERT_TRUE(demo.screen().wait_for(step.then_shows)) << demo.screen().capture();
            }
        }
        // The root screen alone: the header, blank rows, the help line.
        auto root_alone = [&] {
            auto rows = rows_of(demo.screen().capture());
            if (rows.size() != 24 || rows.front().find(kHeaderProduct) != 0 ||
                rows.back() != kHelpLine) {
                return false;
            }
            for (size_t row = 1; row + 1 < rows.size(); ++row) {
                if (!rows[row].empty()) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(sandbox::eventually(root_alone)) << demo.screen().capture();
        // A key ends the hold. "simple" waits for a key of its own first, and newt drops a key
        // typed ahead, so the key goes again until the program has ended.
        (void)sandbox::eventually([&] {
            demo.screen().keys({"Enter"});
            return demo.screen().wait_exit(std::chrono::seconds(2)).has_value();
        });
        // It ends normally and reports: no exit status, no hang, no missing report.
        const std::string result = demo.result();
        for (const char* failure : {"exit ", "still running:", "no result:"}) {
            EXPECT_NE(0u, result.rfind(failure, 0)) << result;
        }
    }
}

// ---- unattended -------------------------------------------------------------------------------

struct UnattendedCase {
    std::vector<std::string> args;
    std::string out;
};

TEST_F(ScreensTest, UnattendedScreensPrintExactlyTheirTextAndDrawNothing) {
    const std::string congratulations = "Congratulations!\n\nYou have successfully ";
    const std::vector<UnattendedCase> cases = {
        {{"list"}, "result: 1\n"},
        {{"list", "1", "Remove", "7", "Other", "9"}, "result: 1\n"},
        {{"agreement", "missing/LICENSE", "0", "0"}, "result: 1\n"},  // not even opened
        {{"license"}, "result: 1\n"},
        {{"finish", "1", "0", "0"},
         congratulations +
             "completed installing Tembrel Ferrant for Containers for Linux.\n\n\nresult: 0\n"},
        {{"finish", "2", "0", "0"},
         congratulations +
             "completed updating Tembrel Ferrant for Containers for Linux.\n\nresult: 0\n"},
        {{"finish", "3", "1", "1"},
         congratulations + "removed Tembrel Ferrant for Containers for Linux.\n\n\nresult: 0\n"},
        {{"finish", "5", "1", "1"},
         congratulations +
             "completed installing Tembrel Ferrant for Containers for Linux.\n\n\nresult: 0\n"},
        {{"simple", "Please wait..."}, "Please wait...\nresult: null\n"},
        {{"simple"}, "result: null\n"},
    };
    Sandbox& box = renew_box();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"--unattended"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = box.run(args, demo_options(box));
        EXPECT_EQ(0, result.status);
        EXPECT_EQ(c.out, result.out);
        EXPECT_EQ("", result.err);
    }
    EXPECT_EQ("", box.log());
    EXPECT_EQ("4\t4\t1\t7\n", box.printk());  // the console level is left alone
}

TEST_F(ScreensTest, UnattendedLicenceStepEndsTheRunWhenTheLicenceIsMissing) {
    Sandbox& box = renew_box();
    box.remove_tree_path("LICENSE");
    auto result = box.run({"--unattended", "license"}, demo_options(box));
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("License agreement file 'LICENSE' cannot be found\n", result.err);
    const std::string log = box.log();
    EXPECT_NE(std::string::npos,
              log.find(": Error: License agreement file 'LICENSE' cannot be found\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find(": Exiting with code 1\n"));
}

}  // namespace
