#pragma once
// The test tool screen_demo in a terminal of its own sandbox: each test opens one of the
// installer's screens through the installer's own functions and reads what it returned.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace screen_demo {

using sandbox::locate;
using sandbox::RunOptions;
using sandbox::Sandbox;
using sandbox::Screen;

// A newt button is its label, a blank and a frame column on each side, and a shadow column.
inline int button_width(const std::string& label) {
    return static_cast<int>(label.size()) + 5;
}

inline RunOptions demo_options(const Sandbox& box) {
    RunOptions options;
    options.program = TOOLS_DIR "/screen_demo";
    options.cwd = box.tree();
    options.keep_pane = true;
    // For sanitizer builds: what newt leaks by itself while a form runs is not ours. libnewt
    // has no frame pointers, so only the slow unwinder sees newtRunForm on the stack.
    const char* lsan = getenv("LSAN_OPTIONS");
    options.env["LSAN_OPTIONS"] =
        std::string(lsan != nullptr ? lsan : "") + (lsan != nullptr ? ":" : "") +
        "fast_unwind_on_malloc=0:suppressions=" +
        (std::filesystem::path(__FILE__).parent_path() / "newt_leaks.supp").string();
    return options;
}

inline std::vector<std::string> rows_of(const std::string& shot) {
    std::vector<std::string> rows;
    std::istringstream lines(shot);
    std::string line;
    while (std::getline(lines, line)) {
        rows.push_back(line);
    }
    return rows;
}

// screen_demo in a terminal of its own sandbox (the tree holds the sandbox's LICENSE).
class Demo {
  public:
    Demo() = default;
    /// With the tree file `name` holding `content`.
    Demo(const std::string& name, const std::string& content) {
        box_.write_tree_file(name, content);
    }

    const Screen& start(const std::vector<std::string>& args, int cols = 80, int rows = 24) {
        screen_ = std::make_unique<Screen>(box_, args, cols, rows, demo_options(box_));
        return *screen_;
    }

    Sandbox& box() { return box_; }
    const Screen& screen() const { return *screen_; }

    /// Waits for the screen to show `text` and returns the capture (empty when it never came).
    std::string shot_with(const std::string& text) const {
        return screen_->wait_for(text) ? screen_->capture() : "";
    }

    /// What screen_demo printed once it had closed the screens, or how it ended instead.
    std::string result() const {
        std::optional<int> status = screen_->wait_exit();
        if (!status) {
            return "still running:\n" + screen_->capture();
        }
        if (*status != 0) {
            return "exit " + std::to_string(*status);
        }
        if (!screen_->wait_for("result: ")) {
            return "no result:\n" + screen_->capture();
        }
        std::string line = sandbox::line_with(screen_->capture(), "result: ");
        return line.substr(line.find("result: ") + 8);
    }

    /// Whether the focus (the terminal's cursor) is inside the button labelled `label`.
    bool focus_on(const std::string& label) const {
        auto at = locate(screen_->capture(), label);
        auto cursor = screen_->cursor();
        return at.second == cursor.second && cursor.first >= at.first - 3 &&
               cursor.first < at.first + static_cast<int>(label.size()) + 2;
    }

  private:
    Sandbox box_;
    std::unique_ptr<Screen> screen_;
};

}  // namespace screen_demo
