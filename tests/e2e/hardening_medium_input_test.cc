// What the medium and the host hand the installer, when it is not what they promise: a
// licence that is binary, huge, holds a zero byte or is not UTF-8; pm.sh and disk-space output
// that is huge, holds escape sequences or only blanks; rpm answers with extra lines, no digits
// or 40-digit numbers; a back-end that is a directory or a dangling link. Each gets an answer
// the user can read and act on, and nothing crashes.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/flow_fixtures.h"

namespace {

using namespace flow;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

const char* const kHeader = "Tembrel Ferrant for Containers 6.9 Installer - (c) Tembrel";
const char* const kHelpLine = "  <Tab> to switch between elements  |  <Space> to select";

class HardeningMediumInputTest : public sandbox::SandboxTest {};

// Each of `pieces` is on the screen, and the header and help lines are where they belong.
void expect_on_screen(const Screen& screen, const std::vector<std::string>& pieces) {
    const std::string shot = screen.capture();
    EXPECT_EQ(0u, shot.find(kHeader)) << shot;
    EXPECT_NE(std::string::npos, shot.find(kHelpLine)) << shot;
    for (const auto& piece : pieces) {
        EXPECT_NE(std::string::npos, shot.find(piece)) << piece << "\n" << shot;
    }
}

std::string lines_of(char fill, size_t total, size_t width) {
    std::string text(total, fill);
    for (size_t at = width; at < total; at += width + 1) {
        text[at] = '\n';
    }
    return text;
}

TEST_F(HardeningMediumInputTest, ALicenceOfAnyContentIsShownAndCanBeAnswered) {
    std::string binary;
    for (unsigned i = 0; binary.size() < 70000; ++i) {
        binary += static_cast<char>((i * 7919u + 13u) % 255u + 1u);  // every byte but zero
    }
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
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
            Sandbox box;
            box.supported_host();
            box.write_tree_file("LICENSE", c.content);
            Screen screen(box, {});
            at(screen, "Welcome to", {"Enter"});
            ASSERT_TRUE(screen.wait_for("Decline")) << screen.capture();
            std::vector<std::string> pieces = c.shown;
            pieces.insert(pieces.end(), {"┤ License Agreement ├", "Accept", "Decline"});
            expect_on_screen(screen, pieces);
            for (const auto& piece : c.hidden) {
                EXPECT_EQ(std::string::npos, screen.capture().find(piece)) << piece;
            }
            if (accept) {
                screen.keys({"BTab", "Enter"});
                at(screen, "You have successfully completed installing", {"Enter"});
                EXPECT_EQ(0, screen.wait_exit());
            } else {
                screen.keys({"Enter"});  // the focus starts on " Decline "
                EXPECT_EQ(10, screen.wait_exit());
            }
        }
    }
}

struct Answer {
    const char* name;
    std::function<void(Sandbox&)> setup;
    // Screen mode, from the first window after the licence on.
    std::function<void(const Screen&)> screen;
    int status;
    // Unattended: the exit status and what the run prints.
    int unattended_status;
    std::function<void(const sandbox::RunResult&, const Sandbox&)> unattended;
};

std::string big_list(char marker) {
    std::string list;
    for (int i = 0; list.size() < (1u << 20); ++i) {
        list += std::string(1, marker) + " libpackage" + std::to_string(i) + "\n";
    }
    return list;
}

const std::string kBigMandatory = big_list('m');

// The window titled `title` shows its text up to `text` and the buttons `buttons`, all on the
// screen at once, however long the text.
void expect_whole_window(const Screen& screen, const std::string& title, const std::string& text,
                         const std::vector<std::string>& buttons) {
    ASSERT_TRUE(screen.wait_for(text)) << screen.capture();
    std::vector<std::string> pieces = buttons;
    pieces.push_back("┤ " + title + " ├");
    expect_on_screen(screen, pieces);
}

// Each answer in screen mode, from the licence on, and unattended.
void check_answers(const std::vector<Answer>& answers) {
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        {
            Sandbox box;
            box.supported_host();
            a.setup(box);
            Screen screen(box, {});
            at(screen, "Welcome to", {"Enter"});
            at(screen, "Sample licence text.", {"BTab", "Enter"});
            a.screen(screen);
            EXPECT_EQ(a.status, screen.wait_exit());
        }
        {
            Sandbox box;
            box.supported_host();
            a.setup(box);
            auto result = box.run({"-i"});
            EXPECT_EQ(a.unattended_status, result.status) << result.err;
            a.unattended(result, box);
        }
    }
}

TEST_F(HardeningMediumInputTest, PmShOutputIsShownAsItComesAndCanBeAnswered) {
    check_answers({
        {"pm.sh lists escape sequences",
         [](Sandbox& box) {
             box.out("pm.sh--check", "m lib\x1b[2J\x1b[Hfoo\no bar\x1b]0;T\x07\n");
             box.out("pm.sh--install", "o bar\x1b[31m\n");
         },
         [](const Screen& screen) {
             expect_whole_window(screen, "Component Installation", "- lib^[[2J^[[Hfoo",
                                 {"- bar^[]0;T^G", "Next >", "Cancel"});
             screen.keys({"Enter"});
             expect_whole_window(screen, "Components installation", "- bar^[[31m", {"Ok"});
             screen.keys({"Enter"});
             at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const Sandbox&) {
             EXPECT_EQ("Please wait while installing is in progress\n" + kNotice +
                           "- bar\x1b[31m\n\n" + kInstallDone,
                       result.out);
         }},
        {"pm.sh lists only blanks",
         [](Sandbox& box) {
             box.out("pm.sh--check", " \n\t \n   \n");
             box.out("pm.sh--install", "o never\n");
         },
         [](const Screen& screen) {
             at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const Sandbox& box) {
             EXPECT_EQ("Please wait while installing is in progress\n" + kInstallDone, result.out);
             EXPECT_EQ(0u, box.calls("pm.sh [--install]").size());
         }},
        {"pm.sh fails to install 1 MB of optional packages",
         [](Sandbox& box) {
             box.out("pm.sh--check", "o libopt\n");
             box.out("pm.sh--install", big_list('o'));
         },
         [](const Screen& screen) {
             at(screen, "Component Installation", {"Enter"});
             expect_whole_window(screen, "Components installation", "- libpackage0", {"Ok"});
             screen.keys({"Enter"});
             at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const Sandbox&) {
             const std::string wait = "Please wait while installing is in progress\n";
             EXPECT_EQ(0u, result.out.find(wait + kNotice + "- libpackage0\n- libpackage1\n"));
             // The notice is cut at 4095 bytes; the finish text follows it whole.
             EXPECT_EQ(wait.size() + 4095 + 1 + kInstallDone.size(), result.out.size());
         }},
    });
}

// A text too long for the screen is cut or scrolls inside its window; the window's title and
// buttons stay on the screen.
TEST_F(HardeningMediumInputTest, ALongListOrMessageKeepsItsWindowAndButtonsOnTheScreen) {
    const std::string disk = lines_of('D', 10000, 70);
    check_answers({
        {"pm.sh lists 1 MB of packages",
         [](Sandbox& box) { box.out("pm.sh--check", kBigMandatory); },
         [](const Screen& screen) {
             expect_whole_window(screen, "Component Installation", "- libpackage1",
                                 {"Next >", "Cancel"});
             screen.keys({"Enter"});
             at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const Sandbox& box) {
             EXPECT_EQ("Please wait while installing is in progress\n" + kInstallDone, result.out);
             EXPECT_EQ(1u, box.calls("pm.sh [--install]").size());
         }},
        {"pm.sh finds no package manager and lists 1 MB of packages",
         [](Sandbox& box) {
             box.out("pm.sh--check", kBigMandatory);
             box.rc("pm.sh--check", 124);
         },
         [](const Screen& screen) {
             expect_whole_window(screen, "Error", "Installer cannot detect package manager",
                                 {"Exit"});
             screen.keys({"Enter"});
         },
         1, 1,
         [](const sandbox::RunResult& result, const Sandbox& box) {
             EXPECT_EQ(0u, result.err.find("Installer cannot detect package manager on your "
                                           "system. Install the following packages and rerun "
                                           "Tembrel Ferrant for Containers installation:\n- "
                                           "libpackage0\n- libpackage1\n"));
             EXPECT_EQ(4096u, result.err.size());  // cut at 4095, and the line end
             EXPECT_EQ(0u, box.calls("pm.sh [--install]").size());
         }},
        {"the disk-space script says 10,000 characters",
         [&](Sandbox& box) {
             box.rc("check_disk_space.sh", 2, 1);
             box.out("check_disk_space.sh", disk, 1);
         },
         [](const Screen& screen) {
             expect_whole_window(screen, "Not enough disk space", "DDDD", {"Next >", "Cancel"});
             screen.keys({"Enter"});  // checks again: there is room now
             at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 10,  // too little disk space ends an unattended run
         [&](const sandbox::RunResult& result, const Sandbox&) {
             EXPECT_EQ(disk.substr(0, 4095) + "\n", result.out);
         }},
    });
}

TEST_F(HardeningMediumInputTest, OddRpmAnswersAreJudgedByTheirVersionElements) {
    const std::string forty(40, '9');
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> answer;
        std::string err;  // empty: the installation goes on
    };
    const std::vector<Case> cases = {
        {"the owner query with extra lines",
         [](Sandbox& box) { box.out("rpm", "kestrane-release-4.0.0-464\nwarning: x\n", 1); }, ""},
        {"the release with extra lines",
         [](Sandbox& box) { box.out("rpm", "4.0.0.464\nwarning: 1.2.3\n", 2); }, ""},
        {"an old release with extra lines",
         [](Sandbox& box) { box.out("rpm", "4.0.0.463\nwarning: 9.9\n", 2); }, kOldRelease},
        {"the kernels with extra lines",
         [](Sandbox& box) { box.out("rpm", "warning: db\n2.6.18.028stab060.1\n1.0\n", 3); }, ""},
        {"the running kernel with extra lines",
         [](Sandbox& box) { box.out("uname", "\n2.6.18-028stab060.1\nextra\n"); }, ""},
        {"a release without digits", [](Sandbox& box) { box.out("rpm", "version.release", 2); },
         kOldRelease},
        {"kernels without digits", [](Sandbox& box) { box.out("rpm", "stab.stab\n", 3); },
         kOldKernels},
        {"a running kernel without digits", [](Sandbox& box) { box.out("uname", "stab\n"); },
         kOldRunningKernel},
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
        c.answer(box);
        auto result = box.run({"-i"});
        EXPECT_EQ(c.err.empty() ? 0 : 1, result.status);
        EXPECT_EQ(c.err, result.err);
        EXPECT_EQ(c.err.empty() ? 1u : 0u, box.calls("installer-cli").size());
    }
}

TEST_F(HardeningMediumInputTest, ABackEndThatIsNoRegularFileEndsTheRunNamingWhy) {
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
            Sandbox box;
            box.supported_host();
            box.remove_tree_path("installer-cli");
            ASSERT_EQ(0, system(("cd '" + box.tree() + "' && " + c.make).c_str()));
            if (screen_mode) {
                Screen screen(box, {});
                at(screen, "Welcome to", {"Enter"});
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
            EXPECT_TRUE(box.calls().empty());
        }
    }
}

}  // namespace
