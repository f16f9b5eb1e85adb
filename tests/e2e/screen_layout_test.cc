// How the windows fit the terminal, in a real one: a text that does not fit scrolls beside a
// drawn bar and the help line says how to scroll; each kind of window leaves its text exactly
// the rows the screen has to spare; a resize lays every open window out again for the new size
// (a notice stands in while the terminal is too small) and Ctrl-L repaints. Through the test
// tool screen_demo, and through the installer for the welcome and a whole run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/flow_fixtures.h"
#include "e2e/screen_demo_fixture.h"
#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using namespace screen_demo;
using sandbox::at;

const char* const kNotice = "The terminal is too small";

// The rows a window leaves around its text: header and help line, frame, margins and shadow,
// the button row with its padding (a dialog's button bar keeps its bottom margin).
constexpr int kChoiceRows = 11;
constexpr int kDialogRows = 12;

struct Size {
    int cols;
    int rows;
};
const Size kSizes[] = {{80, 24}, {71, 19}, {120, 40}};

std::string size_name(const Size& size) {
    return std::to_string(size.cols) + "x" + std::to_string(size.rows);
}

// A row of a captured screen as its characters (a frame line is several bytes each).
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    for (size_t i = 0; i < row.size();) {
        size_t len = 1;
        while (i + len < row.size() && (static_cast<unsigned char>(row[i + len]) & 0xC0) == 0x80) {
            ++len;
        }
        out.push_back(row.substr(i, len));
        i += len;
    }
    return out;
}

std::string cell(const std::vector<std::string>& rows, int row, int col) {
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return "";
    }
    std::vector<std::string> line = cells(rows[static_cast<size_t>(row)]);
    return col >= 0 && col < static_cast<int>(line.size()) ? line[static_cast<size_t>(col)] : " ";
}

// The frame of the window titled `title`: its corner rows and columns; top -1 when none.
struct Frame {
    int top = -1;
    int bottom = -1;
    int left = -1;
    int right = -1;
};

Frame frame_of(const std::string& shot, const std::string& title) {
    Frame frame;
    std::vector<std::string> rows = rows_of(shot);
    auto at = locate(shot, "┤ " + title + " ├");
    if (at.second < 0) {
        return frame;
    }
    frame.top = at.second;
    for (int col = at.first; col >= 0; --col) {
        if (cell(rows, frame.top, col) == "┌") {
            frame.left = col;
            break;
        }
    }
    std::vector<std::string> top_row = cells(rows[static_cast<size_t>(frame.top)]);
    for (int col = at.first; col < static_cast<int>(top_row.size()); ++col) {
        if (top_row[static_cast<size_t>(col)] == "┐") {
            frame.right = col;
            break;
        }
    }
    for (int row = frame.top + 1; row < static_cast<int>(rows.size()); ++row) {
        if (cell(rows, row, frame.left) == "└") {
            frame.bottom = row;
            break;
        }
    }
    return frame;
}

// The window stands whole between the header (row 0) and the help line (the last row), its
// shadow included, and the root screen around it says what it should.
::testing::AssertionResult whole_on_screen(const std::string& shot, const std::string& title,
                                           const Size& size, const std::string& help) {
    std::vector<std::string> rows = rows_of(shot);
    Frame frame = frame_of(shot, title);
    if (static_cast<int>(rows.size()) != size.rows || rows.front().find(kHeaderProduct) != 0 ||
        rows.back() != help) {
        return ::testing::AssertionFailure()
               << "root screen wrong for " << size_name(size) << " (help line \"" << help << "\")\n"
               << shot;
    }
    if (frame.top < 1 || frame.bottom < 0 || frame.bottom > size.rows - 3 || frame.left < 0 ||
        frame.right < 0 || frame.right > size.cols - 2) {
        return ::testing::AssertionFailure()
               << "window \"" << title << "\" not whole: rows " << frame.top << "-" << frame.bottom
               << ", columns " << frame.left << "-" << frame.right << "\n"
               << shot;
    }
    return ::testing::AssertionSuccess();
}

// Between the header and the help line nothing stands outside the window and its shadow.
::testing::AssertionResult nothing_around(const std::string& shot, const Frame& frame) {
    std::vector<std::string> rows = rows_of(shot);
    for (int row = 1; row + 1 < static_cast<int>(rows.size()); ++row) {
        std::vector<std::string> line = cells(rows[static_cast<size_t>(row)]);
        for (int col = 0; col < static_cast<int>(line.size()); ++col) {
            bool inside = row >= frame.top && row <= frame.bottom + 1 && col >= frame.left &&
                          col <= frame.right + 1;
            if (!inside && line[static_cast<size_t>(col)] != " ") {
                return ::testing::AssertionFailure()
                       << "left over at row " << row << ", column " << col << "\n"
                       << shot;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The scroll bar inside the window: its column and the rows of its arrows and thumb.
struct Bar {
    int col = -1;
    int up = -1;
    int down = -1;
    int thumb = -1;
};

Bar bar_of(const std::string& shot) {
    Bar bar;
    std::vector<std::string> rows = rows_of(shot);
    auto up = locate(shot, "↑");
    if (up.second < 0) {
        return bar;
    }
    bar.col = up.first;
    bar.up = up.second;
    for (int row = up.second + 1; row < static_cast<int>(rows.size()); ++row) {
        std::string at = cell(rows, row, bar.col);
        if (at == "▮") {
            bar.thumb = row;
        } else if (at == "↓") {
            bar.down = row;
            break;
        } else if (at != "▒") {
            break;
        }
    }
    return bar;
}

std::string numbered_lines(const std::string& word, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char line[32];
        (void)snprintf(line, sizeof line, "%s %02d\n", word.c_str(), i);
        text += line;
    }
    return text;
}

// Polls the screen until `done` holds for a capture (or a hang); the last capture.
std::string poll_shot(const Screen& screen, const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + sandbox::kPatience;
    std::string shot = screen.capture();
    while (!done(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        shot = screen.capture();
    }
    return shot;
}

// The screen once it shows `text` and two captures in a row agree: the window is fully drawn.
std::string settled_shot(const Screen& screen, const std::string& text) {
    std::string last;
    return poll_shot(screen, [&](const std::string& shot) {
        bool settled = shot == last && shot.find(text) != std::string::npos;
        last = shot;
        return settled;
    });
}

// The screen once it is laid out for `size`: as many rows, the help line on the last, and
// `text` on it.
std::string shot_at(const Screen& screen, const Size& size, const std::string& text) {
    return poll_shot(screen, [&](const std::string& shot) {
        std::vector<std::string> rows = rows_of(shot);
        return static_cast<int>(rows.size()) == size.rows &&
               rows.back().find("<Tab>") != std::string::npos &&
               shot.find(text) != std::string::npos;
    });
}

// The screen's words with every run of blanks and line ends one blank.
std::string flat(const std::string& shot) {
    std::istringstream in(shot);
    std::string word;
    std::string out;
    while (in >> word) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

class ScreenLayoutTest : public sandbox::SandboxTest {};

// ---- a sign on every text that does not fit ---------------------------------------------------

struct TextCase {
    std::string name;
    std::vector<std::string> args;  // screen_demo's, the file "text" holding `text`
    std::string text;
    std::string title;
    std::string first_line;
    std::string last_line;
    std::string focus;   // the button focused at the start, which scrolling leaves focused
    std::string result;  // what Enter on it gives
    int rows_around;     // rows the window leaves its text (0: the licence box, rows - 14)
    int max_rows;        // a cap of the window's own (the message box), or 0
};

std::vector<TextCase> text_cases() {
    std::string packages;
    for (int i = 1; i <= 60; ++i) {
        char line[32];
        (void)snprintf(line, sizeof line, "- libpackage%02d\n", i);
        packages += line;
    }
    std::string optional;
    for (int i = 1; i <= 11; ++i) {
        optional += "- liboptional" + std::to_string(i) + "\n";
    }
    return {
        {"the shipped licence",
         {"agreement", "text", "0", "0"},
         sandbox::read_file(INSTALL_TREE "/LICENSE"),
         "License Agreement",
         "Tembrel Ferrant for Containers - sample agent",
         "By choosing \"Accept\" you agree to these terms.",
         "Decline",
         "0",
         0,
         0},
        {"a question listing 60 packages",
         {"choice", "text", "Component Installation"},
         "You need to install the following components before you can proceed:\n" + packages +
             "Do you want to install them now?",
         "Component Installation",
         "You need to install the following components",
         "Do you want to install them now?",
         "Next >",
         "1",
         kChoiceRows,
         0},
        {"the optional-packages notice",
         {"message", "text"},
         "Tembrel Ferrant for Containers was successfully installed, but we recommend you to "
         "install the following packages as well:\n" +
             optional,
         "Components installation",
         "Tembrel Ferrant for Containers was successfully",
         "- liboptional11",
         "Ok",
         "done",
         kDialogRows + 1,
         6},
    };
}

TEST_F(ScreenLayoutTest, ATextThatDoesNotFitScrollsBesideADrawnBarWithPageKeys) {
    for (const TextCase& c : text_cases()) {
        for (const Size& size : kSizes) {
            SCOPED_TRACE(c.name + " at " + size_name(size));
            Demo demo("text", c.text);
            demo.start(c.args, size.cols, size.rows);
            std::string shot = settled_shot(demo.screen(), c.first_line);
            const int text_rows =
                c.rows_around == 0
                    ? size.rows - 14
                    : std::min(size.rows - c.rows_around, c.max_rows > 0 ? c.max_rows : size.rows);
            const bool fits = shot.find(c.last_line) != std::string::npos;
            Bar bar = bar_of(shot);
            if (fits) {
                // Only the licence fits, on the largest screen: no bar, the common help line.
                EXPECT_EQ(-1, bar.col) << shot;
                EXPECT_TRUE(whole_on_screen(shot, c.title, size, kHelpLine));
                demo.screen().keys({"Enter"});
                EXPECT_EQ(c.result, demo.result());
                continue;
            }
            EXPECT_TRUE(whole_on_screen(shot, c.title, size, kHelpLine));
            // The bar spans the text's rows, right of it; the thumb at the top.
            const int first_row = locate(shot, c.first_line).second;
            EXPECT_EQ(first_row, bar.up) << shot;
            EXPECT_EQ(first_row + text_rows - 1, bar.down) << shot;
            EXPECT_EQ(bar.up + 1, bar.thumb) << shot;
            EXPECT_LT(locate(shot, c.first_line).first + 40, bar.col) << shot;
            EXPECT_TRUE(demo.focus_on(c.focus)) << shot;

            // Page down, without Tab, until the last line shows: the thumb ends at the bottom
            // and the focus has not moved.
            for (int page = 0; page < 30 && shot.find(c.last_line) == std::string::npos; ++page) {
                demo.screen().keys({"NPage"});
                (void)demo.screen().wait_gone(c.first_line, std::chrono::milliseconds(300));
                shot = demo.screen().capture();
            }
            // On a loaded machine the keys may still be on their way.
            shot = settled_shot(demo.screen(), c.last_line);
            ASSERT_NE(std::string::npos, shot.find(c.last_line)) << shot;
            EXPECT_EQ(bar.down - 1, bar_of(shot).thumb) << shot;
            EXPECT_EQ(locate(shot, c.last_line).second, bar.down) << shot;
            EXPECT_TRUE(whole_on_screen(shot, c.title, size, kHelpLine));
            EXPECT_TRUE(demo.focus_on(c.focus)) << shot;
            // And back to the top, the focus where it was.
            for (int page = 0; page < 30 && shot.find(c.first_line) == std::string::npos; ++page) {
                demo.screen().keys({"PPage"});
                (void)demo.screen().wait_for(c.first_line, std::chrono::milliseconds(300));
                shot = demo.screen().capture();
            }
            shot = settled_shot(demo.screen(), c.first_line);
            ASSERT_NE(std::string::npos, shot.find(c.first_line)) << shot;
            EXPECT_TRUE(demo.focus_on(c.focus)) << shot;
            demo.screen().keys({"Enter"});
            EXPECT_EQ(c.result, demo.result());
        }
    }
}

// A message of more than 6 rows is newt's scrolling text box: the text reflowed to newt's width
// with two columns beside it, the last one its bar, 6 rows high; the window as wide and where
// newt's is (plain newt puts these two windows at exactly these columns).
TEST_F(ScreenLayoutTest, ATallMessageIsNewtsScrollingBoxInSizeAndPlace) {
    std::string paragraph;
    const char* words[] = {"alpha", "be", "gamma", "delta", "epsilonic", "zeta"};
    for (int i = 0; i < 150; ++i) {
        paragraph += std::string(i > 0 ? " " : "") + words[(i * 7 + i / 3) % 6];
    }
    struct Case {
        std::string name;
        std::string text;
        int left;  // the frame's columns
        int right;
        int bar;  // the bar's column
    };
    for (const Case& c : {Case{"short lines", numbered_lines("Line number", 40), 9, 69, 67},
                          Case{"one long paragraph", paragraph, 8, 70, 68}}) {
        SCOPED_TRACE(c.name);
        Demo demo("text", c.text);
        demo.start({"message", "text"}, 80, 24);
        const std::string shot = settled_shot(demo.screen(), "Ok");
        Frame frame = frame_of(shot, "Components installation");
        EXPECT_EQ(c.left, frame.left) << shot;
        EXPECT_EQ(c.right, frame.right) << shot;
        Bar bar = bar_of(shot);
        EXPECT_EQ(c.bar, bar.col) << shot;
        EXPECT_EQ(5, bar.down - bar.up) << shot;
        EXPECT_EQ(frame.top + 3, bar.up) << shot;  // the margin and the padding above the text
        demo.screen().keys({"Enter"});
        EXPECT_EQ("done", demo.result());
    }
}

// The licence and a tall message are newt's scrolling text box: once Tab gives the text the
// focus, the cursor stands at its start, Up and Down scroll it a line, PgUp and PgDn a page, Home
// and End to its ends, and Tab takes the focus on; a resize keeps the place and the focus.
TEST_F(ScreenLayoutTest, TheFocusedTextScrollsByLineAndPageWithTheCursorInIt) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string title;
        int rows;            // the text's rows at 80x24
        std::string after;   // the button Tab reaches from the text
        std::string result;  // what Enter on it gives
    };
    for (const Case& c :
         {Case{
              "licence", {"agreement", "text", "0", "0"}, "License Agreement", 10, " Accept ", "1"},
          Case{"message", {"message", "text"}, "Components installation", 6, "Ok", "done"}}) {
        SCOPED_TRACE(c.name);
        Demo demo("text", numbered_lines("Clause", 40));
        const Screen& screen = demo.start(c.args, 80, 24);
        ASSERT_TRUE(screen.wait_for("Clause 01")) << screen.capture();
        const auto start = locate(screen.capture(), "Clause 01");
        screen.keys({"Tab"});  // from the last button round to the text
        auto shows = [&](int first, const std::string& keys) {
            char top[32];
            char bottom[32];
            (void)snprintf(top, sizeof top, "Clause %02d", first);
            (void)snprintf(bottom, sizeof bottom, "Clause %02d", first + c.rows - 1);
            const std::string shot = settled_shot(screen, top);
            return ::testing::AssertionResult(locate(shot, top) == start &&
                                              locate(shot, bottom).second ==
                                                  start.second + c.rows - 1 &&
                                              screen.cursor() == start && bar_of(shot).col > 0)
                   << "after " << keys << ": " << top << " at the top, the cursor at "
                   << screen.cursor().first << "," << screen.cursor().second << "\n"
                   << shot;
        };
        EXPECT_TRUE(sandbox::eventually([&] { return screen.cursor() == start; }))
            << screen.capture();
        screen.keys({"Down", "Down"});
        EXPECT_TRUE(shows(3, "Down Down"));
        screen.keys({"Up"});
        EXPECT_TRUE(shows(2, "Up"));
        screen.keys({"NPage"});
        EXPECT_TRUE(shows(2 + c.rows, "PgDn"));
        screen.keys({"End"});
        EXPECT_TRUE(shows(41 - c.rows, "End"));
        screen.keys({"PPage"});
        EXPECT_TRUE(shows(41 - 2 * c.rows, "PgUp"));
        screen.keys({"Home"});
        EXPECT_TRUE(shows(1, "Home"));
        screen.keys({"Up", "Down", "Down", "Down"});
        EXPECT_TRUE(shows(4, "Up at the top, then Down three times"));
        // A resize keeps the place and the focus: the cursor in the text at the same line.
        screen.resize(100, 30);
        const std::string shot = shot_at(screen, {100, 30}, "Clause 04");
        const auto moved = locate(shot, "Clause 04");
        EXPECT_TRUE(sandbox::eventually([&] { return screen.cursor() == moved; })) << shot;
        EXPECT_GT(bar_of(shot).col, moved.first) << shot;
        screen.keys({"Tab"});
        EXPECT_TRUE(sandbox::eventually([&] { return demo.focus_on(c.after); }))
            << screen.capture();
        screen.keys({"Enter"});
        EXPECT_EQ(c.result, demo.result());
    }
}

// ---- exactly the rows a window needs ----------------------------------------------------------

struct KindCase {
    std::string kind;  // screen_demo's command
    std::string title;
    int rows_around;
};

// Where newt centres a window `height` rows inside its frame: the top row inside the frame.
int newt_top(int screen_rows, int height) {
    int top = (screen_rows - height) / 2;
    return screen_rows % 2 != 0 && top % 2 != 0 ? top - 1 : top;
}

// The most text rows a window with `around` rows inside its frame besides its text can have and
// still stand whole, with its frame, where newt centres it.
int newt_whole_rows(int screen_rows, int around) {
    int rows = screen_rows;
    while (rows > 1 && (newt_top(screen_rows, rows + around) < 1 ||
                        newt_top(screen_rows, rows + around) + rows + around > screen_rows - 1)) {
        --rows;
    }
    return rows;
}

TEST_F(ScreenLayoutTest, ATextShowsWholeWhileNewtsWindowFitsAndIsPagedBeyond) {
    for (const KindCase& c :
         {KindCase{"choice", "Question", kChoiceRows}, KindCase{"dialog", "Error", kDialogRows}}) {
        // Inside its frame the window has 5 rows fewer than it leaves around its text on the
        // screen (header, help line, the frame's two and the shadow).
        const int around = c.rows_around - 5;
        for (const Size& size : kSizes) {
            const int whole = newt_whole_rows(size.rows, around);
            for (int lines : {whole, whole + 1}) {
                SCOPED_TRACE(c.kind + " at " + size_name(size) + " with " + std::to_string(lines) +
                             " lines");
                Demo demo("text", numbered_lines("Row", lines));
                demo.start({c.kind, "text"}, size.cols, size.rows);
                char last[16];
                (void)snprintf(last, sizeof last, "Row %02d", lines);
                const std::string shot = settled_shot(demo.screen(), "Row 01");
                const bool scrolls = lines > whole;
                EXPECT_EQ(scrolls, shot.find(last) == std::string::npos) << shot;
                EXPECT_EQ(scrolls, bar_of(shot).col >= 0) << shot;
                Frame frame = frame_of(shot, c.title);
                if (scrolls) {
                    // Paged, it leaves the header, the help line and the shadow.
                    const int room = size.rows - c.rows_around;
                    char bottom[16];
                    (void)snprintf(bottom, sizeof bottom, "Row %02d", room);
                    EXPECT_TRUE(whole_on_screen(shot, c.title, size, kHelpLine));
                    EXPECT_EQ(locate(shot, "Row 01").second + room - 1, locate(shot, bottom).second)
                        << shot;
                    EXPECT_EQ(size.rows - 3, frame.bottom) << shot;
                } else {
                    // Whole, where newt puts it.
                    const int top = newt_top(size.rows, lines + around);
                    EXPECT_EQ(top - 1, frame.top) << shot;
                    EXPECT_EQ(top + lines + around, frame.bottom) << shot;
                }
                demo.screen().keys({"Enter"});
                EXPECT_EQ(c.kind == "choice" ? "1" : "0", demo.result());
            }
        }
    }
}

// Any size will do at the start, as with newt: the window stands where newt puts it, whole
// where it fits (at 80x18 its shadow takes the help line's row, as newt's does) and cut where
// the terminal is smaller than the window, and the keys answer it.
TEST_F(ScreenLayoutTest, TheScreensOpenAtAnySizeWhereNewtPutsThem) {
    for (const Size& size : {Size{80, 18}, Size{40, 12}}) {
        SCOPED_TRACE(size_name(size));
        Sandbox& box = renew_box();
        box.supported_host();
        Screen screen(box, {}, size.cols, size.rows);
        const std::string shot = settled_shot(screen, "Next >");
        EXPECT_EQ(std::string::npos, shot.find(kNotice)) << shot;
        EXPECT_EQ(-1, bar_of(shot).col) << shot;
        if (size.cols == 80) {
            // The welcome window is 61 x 14 inside its frame.
            Frame frame = frame_of(shot, kWelcomeTitle);
            EXPECT_EQ(1, frame.top) << shot;
            EXPECT_EQ(16, frame.bottom) << shot;
            EXPECT_EQ(8, frame.left) << shot;
            EXPECT_EQ(70, frame.right) << shot;
            EXPECT_NE(std::string::npos, shot.find("at any moment to stop installing.")) << shot;
        } else {
            EXPECT_EQ(-1, frame_of(shot, kWelcomeTitle).top)
                << shot;  // the frame is off the screen
            EXPECT_NE(std::string::npos, shot.find("at any moment to stop installing")) << shot;
        }
        screen.keys({"Tab", "Enter"});  // "Cancel"
        ASSERT_TRUE(screen.wait_for("you want to cancel?")) << screen.capture();
        screen.keys({"Tab", "Enter"});  // " Yes "
        EXPECT_EQ(10, screen.wait_exit());
    }
}

// ---- resize ------------------------------------------------------------------------------------

TEST_F(ScreenLayoutTest, AResizeLaysTheWindowOutAgainKeepingFocusAndPlaceInBothDirections) {
    constexpr int kLines = 24;
    Demo demo("text", numbered_lines("Clause", kLines));
    const Screen& screen = demo.start({"agreement", "text", "0", "0"}, 80, 24);
    ASSERT_TRUE(screen.wait_for("Clause 01")) << screen.capture();
    screen.keys({"NPage", "BTab"});  // a page (10 lines) down, the focus on " Accept "
    ASSERT_TRUE(screen.wait_gone("Clause 01")) << screen.capture();
    constexpr int kScrolledTo = 10;
    for (const Size& size : {Size{100, 30}, Size{71, 19}, Size{120, 40}, Size{80, 24}}) {
        SCOPED_TRACE(size_name(size));
        screen.resize(size.cols, size.rows);
        const std::string shot = shot_at(screen, size, "Accept");
        const int rows = size.rows - 14;
        const bool fits = rows >= kLines;
        EXPECT_TRUE(whole_on_screen(shot, "License Agreement", size, kHelpLine));
        Frame frame = frame_of(shot, "License Agreement");
        EXPECT_TRUE(nothing_around(shot, frame));
        // Centred: the columns left and right of the window and its shadow differ by one at
        // most.
        EXPECT_LE(std::abs(frame.left - (size.cols - 1 - (frame.right + 1))), 1) << shot;
        // The box is the new size's rows less 14, from the line the reader was at, or as near
        // it as the box allows (from the first when it all fits now).
        if (!fits) {
            char top_line[32];
            (void)snprintf(top_line, sizeof top_line, "Clause %02d",
                           std::min(kScrolledTo, kLines - rows) + 1);
            const int first = locate(shot, top_line).second;
            EXPECT_EQ(first, bar_of(shot).up) << top_line << "\n" << shot;
            EXPECT_EQ(first + rows - 1, bar_of(shot).down) << shot;
        } else {
            EXPECT_NE(std::string::npos, shot.find("Clause 01")) << shot;
            EXPECT_NE(std::string::npos, shot.find("Clause 24")) << shot;
        }
        EXPECT_TRUE(demo.focus_on(" Accept ")) << shot;
    }
    screen.keys({"Enter"});
    EXPECT_EQ("1", demo.result());
}

// A resize that leaves the window no room (the choice window is 61 x 7 inside its frame: it needs
// 63 columns and, centred as newt centres it, 10 rows) puts up a notice, which no key answers; a
// size with room brings the window back.
TEST_F(ScreenLayoutTest, AResizeThatLeavesTheWindowNoRoomPutsUpANoticeAndNoKeyAnswers) {
    Demo demo("text", "Do you want to go on?\n");
    const Screen& screen = demo.start({"choice", "text"}, 80, 24);
    ASSERT_TRUE(screen.wait_for("go on?")) << screen.capture();
    struct Case {
        Size small;
        Size needed;
    };
    for (const Case& c :
         {Case{{60, 15}, {63, 15}}, Case{{80, 9}, {80, 10}}, Case{{62, 24}, {63, 24}}}) {
        SCOPED_TRACE(size_name(c.small));
        screen.resize(c.small.cols, c.small.rows);
        ASSERT_TRUE(screen.wait_for(kNotice)) << screen.capture();
        const std::string shot = screen.capture();
        EXPECT_NE(
            std::string::npos,
            flat(shot).find("The terminal is too small: " + std::to_string(c.small.cols) +
                            " columns and " + std::to_string(c.small.rows) +
                            " rows. Enlarge it to at least " + std::to_string(c.needed.cols) +
                            " columns and " + std::to_string(c.needed.rows) + " rows to go on."))
            << shot;
        EXPECT_EQ(std::string::npos, shot.find("Next >")) << shot;
        screen.keys({"Enter", "Escape", "F12", "Tab", "Enter", "y"});
        EXPECT_FALSE(screen.wait_exit(std::chrono::milliseconds(700))) << screen.capture();
        EXPECT_TRUE(screen.wait_for(kNotice)) << screen.capture();
        screen.resize(80, 24);
        ASSERT_TRUE(screen.wait_for("go on?")) << screen.capture();
        EXPECT_TRUE(
            whole_on_screen(settled_shot(screen, "Next >"), "Question", {80, 24}, kHelpLine));
        EXPECT_TRUE(demo.focus_on("Next >"));
    }
    // Smaller, but with room: no notice.
    screen.resize(63, 10);
    ASSERT_TRUE(screen.wait_for("go on?")) << screen.capture();
    EXPECT_EQ(std::string::npos, settled_shot(screen, "Next >").find(kNotice));
    screen.keys({"Enter"});
    EXPECT_EQ("1", demo.result());
}

TEST_F(ScreenLayoutTest, ACancelConfirmationAndTheWindowUnderItAreLaidOutAgainTogether) {
    // Too many lines even for 120x40, so that the choice stays paged and leaves the help line:
    // whole, newt's window would put its shadow on the help line's row.
    Demo demo("text", numbered_lines("Package", 40));
    const Screen& screen = demo.start({"choice", "text", "Component Installation"}, 80, 24);
    ASSERT_TRUE(screen.wait_for("Package 01")) << screen.capture();
    screen.keys({"NPage", "Tab", "Enter"});  // a page down, then "Cancel"
    ASSERT_TRUE(screen.wait_for(kConfirm)) << screen.capture();
    for (const Size& size : {Size{120, 40}, Size{71, 19}}) {
        SCOPED_TRACE(size_name(size));
        screen.resize(size.cols, size.rows);
        const std::string shot = shot_at(screen, size, kConfirm);
        // The choice below (its help line gives way to the dialog's), the dialog on top.
        EXPECT_TRUE(whole_on_screen(shot, "Component Installation", size, kHelpLine));
        EXPECT_TRUE(whole_on_screen(shot, "Warning", size, kHelpLine));
        Frame choice = frame_of(shot, "Component Installation");
        Frame dialog = frame_of(shot, "Warning");
        EXPECT_LT(choice.top, dialog.top) << shot;
        EXPECT_GT(choice.bottom, dialog.bottom) << shot;
        EXPECT_TRUE(demo.focus_on(" No ")) << shot;
    }
    screen.keys({"Enter"});  // " No "
    ASSERT_TRUE(screen.wait_gone(kConfirm)) << screen.capture();
    const std::string shot = settled_shot(screen, "Package");
    EXPECT_TRUE(whole_on_screen(shot, "Component Installation", {71, 19}, kHelpLine));
    EXPECT_EQ(std::string::npos, shot.find("Package 01")) << shot;  // still a page down
    EXPECT_TRUE(demo.focus_on("Cancel")) << shot;
    screen.keys({"BTab", "Enter"});  // "Next >"
    EXPECT_EQ("1", demo.result());
}

TEST_F(ScreenLayoutTest, TheListKeepsItsHighlightedEntryAcrossAResize) {
    Demo demo;
    const Screen& screen = demo.start({"list"}, 80, 24);
    ASSERT_TRUE(screen.wait_for("Remove")) << screen.capture();
    screen.keys({"Down"});
    for (const Size& size : {Size{100, 30}, Size{71, 19}}) {
        screen.resize(size.cols, size.rows);
        EXPECT_TRUE(whole_on_screen(shot_at(screen, size, "Remove"), "Upgrade components", size,
                                    kHelpLine));
    }
    screen.keys({"Enter"});
    EXPECT_EQ("2", demo.result());
}

TEST_F(ScreenLayoutTest, CtrlLRepaintsAScribbledScreenBeforeAndAfterAResize) {
    Demo demo("text", "Do you want to go on?\n");
    const Screen& screen = demo.start({"choice", "text"}, 80, 24);
    ASSERT_TRUE(screen.wait_for("go on?")) << screen.capture();
    for (const Size& size : {Size{80, 24}, Size{100, 30}}) {
        SCOPED_TRACE(size_name(size));
        screen.resize(size.cols, size.rows);
        const std::string before = settled_shot(screen, "Next >");
        ASSERT_TRUE(whole_on_screen(before, "Question", size, kHelpLine));
        screen.scribble("\x1b[2J\x1b[5;5HLINE NOISE LINE NOISE");
        ASSERT_TRUE(screen.wait_for("LINE NOISE")) << screen.capture();
        screen.keys({"C-l"});
        ASSERT_TRUE(screen.wait_gone("LINE NOISE")) << screen.capture();
        EXPECT_EQ(before, settled_shot(screen, "Next >"));
        EXPECT_TRUE(demo.focus_on("Next >"));
    }
    screen.keys({"Enter"});
    EXPECT_EQ("1", demo.result());
}

// The scale window stays open under the error dialog of a failed first run (both centred, the
// dialog hides it): both are laid out again and nothing of the old layout is left around them.
TEST_F(ScreenLayoutTest, TheErrorDialogAndTheScaleUnderItAreLaidOutAgainTogether) {
    Sandbox& box = renew_box();
    box.supported_host();
    box.install_marker();
    box.out("installer-cli", "[ 40%] Removing\n", 1);
    box.rc("installer-cli", 1, 1);
    Screen screen(box, {}, 80, 24);
    at(screen, kWelcome, {"Enter"});
    at(screen, kActions, {"Enter"});                     // "Upgrade"
    at(screen, "License Agreement", {"BTab", "Enter"});  // " Accept "
    ASSERT_TRUE(screen.wait_for("Error during configuration")) << screen.capture();
    for (const Size& size : {Size{100, 30}, Size{71, 19}, Size{80, 24}}) {
        SCOPED_TRACE(size_name(size));
        screen.resize(size.cols, size.rows);
        const std::string shot = shot_at(screen, size, "Error during configuration");
        EXPECT_TRUE(whole_on_screen(shot, "Error", size, kHelpLine));
        EXPECT_TRUE(nothing_around(shot, frame_of(shot, "Error")));
    }
    screen.keys({"Enter"});  // " Exit "
    EXPECT_EQ(1, screen.wait_exit());
    EXPECT_EQ(1u, flow::backend_runs(box).size());
}

// A whole upgrade with the terminal resized at every step, the spinner and the scale included:
// the same answers give the same run.
TEST_F(ScreenLayoutTest, AResizeAtEveryStepChangesNoAnswerAndNotTheRunsOrder) {
    using namespace flow;
    Sandbox& box = renew_box();
    box.supported_host();
    box.install_marker();
    packages_to_install(box);
    auto hold = [&](const std::string& name) {
        return "i=0; while [ ! -e \"$FIXTURE_DIR/" + name +
               "\" ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i + 1)); done\n";
    };
    auto go = [&](const std::string& name) {
        ASSERT_EQ(0, system(("touch '" + box.dir() + "/" + name + "'").c_str()));
    };
    box.script("pm.sh--install", hold("pm-go"));
    box.script("installer-cli", "printf '[ 40%%] Removing\\n'\n" + hold("run1"), 1);
    box.script("installer-cli", "printf '[ 60%%] Installing\\n'\n" + hold("run2"), 2);
    Screen screen(box, {}, 80, 24);

    const Size sizes[] = {{100, 30}, {71, 19}, {120, 40}, {80, 24}};
    int step = 0;
    // Resizes the terminal and waits for `text` laid out for the new size.
    auto resize_at = [&](const std::string& text) {
        const Size& size = sizes[step++ % 4];
        ASSERT_TRUE(screen.wait_for(text)) << screen.capture();
        screen.resize(size.cols, size.rows);
        const std::string shot = shot_at(screen, size, text);
        EXPECT_EQ(0u, shot.find(kHeaderProduct)) << shot;
        EXPECT_NE(std::string::npos, rows_of(shot).back().find("<Tab>")) << shot;
        EXPECT_NE(std::string::npos, shot.find(text)) << shot;
    };

    resize_at(kWelcome);
    screen.keys({"Enter"});
    resize_at(kActions);
    screen.keys({"Enter"});  // "Upgrade"
    resize_at("License Agreement");
    screen.keys({"BTab", "Enter"});  // " Accept "
    resize_at(kQuestion);
    screen.keys({"Enter"});
    resize_at(kSpinnerSentence);
    go("pm-go");
    resize_at(" 20%");
    EXPECT_NE(std::string::npos, screen.capture().find("┤ upgrading ├"));
    go("run1");
    resize_at(" 80%");
    go("run2");
    resize_at(kNoticeTitle);
    screen.keys({"Enter"});  // "Ok"
    resize_at(kUpgradeTitle);
    screen.keys({"Enter"});  // " Exit "
    EXPECT_EQ(0, screen.wait_exit());
    EXPECT_EQ(
        (std::vector<std::string>{backend_call({"-e", "--skip-sections", "config", kInstalled}),
                                  backend_call({"-i", "Manifest"})}),
        backend_runs(box));
    EXPECT_EQ(pm_calls(), box.calls("pm.sh"));
}

}  // namespace
