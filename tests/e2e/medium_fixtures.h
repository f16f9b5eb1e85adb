#pragma once
// What the tests of the installation medium share: a sandbox holding the real medium, in which
// /etc is private as well, and the places on this machine where the sandboxed host's files land;
// and, for the tests of what the installer makes of the medium's answers, the checks of the
// windows that show them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/flow_fixtures.h"
#include "exec/shell_quote.h"
#include "support/sandbox.h"
#include "support/screen_texts.h"

namespace medium {

inline const std::string kMarker = "/usr/share/tembrel-frt-agent/Manifest";
inline const std::string kJournal = "/var/lib/tembrel-frt-agent/journal";
inline const std::string kLog = "/var/log/tembrel-frt-agent.log";
inline const std::string kFixture = std::string(SANDBOX_DIR) + "/fixture.sh";
inline const std::string kSourceTop = std::string(SANDBOX_DIR) + "/../..";

/// The files of the sample product: destination, source in the tree, mode.
struct ProductFile {
    std::string destination;
    std::string source;
    int mode;
};
inline const std::vector<ProductFile> kProductFiles = {
    {"/usr/share/tembrel-frt-agent/bin/frt-agent", "product/bin/frt-agent", 0755},
    {"/usr/share/tembrel-frt-agent/agent.defaults", "product/share/agent.defaults", 0644},
    {"/usr/share/doc/tembrel-frt-agent/README", "product/doc/README", 0644},
    {"/usr/share/doc/tembrel-frt-agent/LICENSE", "LICENSE", 0644},
    {"/etc/tembrel-frt-agent/agent.conf", "product/etc/agent.conf", 0640},
};
inline const std::string kConfig = "/etc/tembrel-frt-agent/agent.conf";
inline const std::vector<std::string> kProductDirs = {
    "/usr/share/tembrel-frt-agent", "/usr/share/tembrel-frt-agent/bin",
    "/usr/share/doc/tembrel-frt-agent", "/etc/tembrel-frt-agent"};

/// Shell commands that make $FIXTURE_DIR/held and wait until an installer-cli has the lock file
/// `lock` open and sleeps, which it does between its tries of a lock that another process
/// holds, then print "seen waiting". They give up when held is removed (by the test, once the
/// job has ended) and after ten minutes, so that nothing is left waiting when a test fails.
inline std::string until_cli_waits_for(const std::string& lock) {
    return "cli_waits() {\n"
           "    for p in /proc/[0-9]*; do\n"
           "        read -r comm 2>/dev/null <\"$p/comm\" && [ \"$comm\" = installer-cli ] || "
           "continue\n"
           "        for fd in \"$p\"/fd/*; do\n"
           "            [ \"$(readlink \"$fd\")\" = " +
           shell_quote(lock) +
           " ] || continue\n"
           "            read -r stat 2>/dev/null <\"$p/stat\" || continue\n"
           "            stat=${stat##*) }\n"
           "            [ \"${stat%% *}\" = S ] && return 0\n"
           "        done\n"
           "    done\n"
           "    return 1\n"
           "}\n"
           "touch \"$FIXTURE_DIR/held\"\n"
           "i=0\n"
           "seen=\n"
           "until [ -n \"$seen\" ] || [ ! -e \"$FIXTURE_DIR/held\" ] || [ $i -ge 12000 ]; do\n"
           // Seen once is enough: between two tries it is not asleep.
           "    if cli_waits; then seen=yes; else sleep 0.05; i=$((i + 1)); fi\n"
           "done\n"
           "[ -z \"$seen\" ] || echo seen waiting\n";
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

/// The permission bits of `path`, or -1 when it does not exist.
inline int mode_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

/// A sandboxed host with the real medium of the built tree. Commands run inside it through
/// host.sh, in the sandbox's private /etc, /var/lib and /run.
class Host {
  public:
    Host() : box_(true) {
        const std::string script =
            "#!/bin/sh\n"
            "# Inside the sandbox; then the command.\n"
            "exec \"$@\"\n";
        write_file(host_script(), script);
        (void)chmod(host_script().c_str(), 0755);
        // pm.sh must never reach the machine's own package manager.
        shim("apt-get");
    }

    sandbox::Sandbox& box() { return box_; }
    const sandbox::Sandbox& box() const { return box_; }
    std::string tree() const { return box_.tree(); }

    /// A fixture program first on the sandbox's PATH, driven like the others.
    void shim(const std::string& name) {
        if (system(
                ("cp " + shell_quote(kFixture) + " " + shell_quote(box_.dir() + "/shims/" + name))
                    .c_str()) != 0) {
            throw std::runtime_error("cannot make the shim " + name);
        }
    }

    /// Where the sandboxed host's file `path` lands on this machine (its overlay's upper layer).
    std::string upper(const std::string& path) const {
        const std::vector<std::pair<std::string, std::string>> layers = {
            {"/usr/share/", "/usr-share/upper/"},
            {"/var/log/", "/var-log/upper/"},
            {"/var/lib/", "/var-lib/upper/"},
            {"/etc/", "/etc/upper/"}};
        for (const auto& [host, layer] : layers) {
            if (path.rfind(host, 0) == 0) {
                return box_.dir() + layer + path.substr(host.size());
            }
        }
        throw std::invalid_argument("not a sandboxed path: " + path);
    }

    std::string read(const std::string& path) const { return sandbox::read_file(upper(path)); }
    bool exists(const std::string& path) const { return mode_of(upper(path)) >= 0; }
    void write(const std::string& path, const std::string& content) const {
        write_file(upper(path), content);
    }

    sandbox::RunOptions options(const std::map<std::string, std::string>& env = {}) const {
        sandbox::RunOptions options;
        options.program = host_script();
        options.cwd = tree();
        options.env = env;
        return options;
    }

    /// Runs `command` and its arguments in the host, from the tree's top.
    sandbox::RunResult run(const std::vector<std::string>& command,
                           const std::map<std::string, std::string>& env = {},
                           const std::string& stdin_text = "") const {
        sandbox::RunOptions opts = options(env);
        opts.stdin_text = stdin_text;
        return box_.run(command, opts);
    }

    sandbox::RunResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), tree() + "/installer-cli");
        return run(args);
    }

    sandbox::RunResult installer(std::vector<std::string> args) const {
        args.insert(args.begin(), tree() + "/bin/install");
        return run(args);
    }

    /// A shell script run by /bin/sh in the host.
    sandbox::RunResult sh(const std::string& script,
                          const std::map<std::string, std::string>& env = {}) const {
        return run({"/bin/sh", "-c", script}, env);
    }

    /// The files that installer-cli left behind while writing.
    std::string leftovers() const {
        std::string cmd = "find " + shell_quote(box_.dir() + "/usr-share/upper") + " " +
                          shell_quote(box_.dir() + "/etc/upper") + " " +
                          shell_quote(box_.dir() + "/var-lib/upper") +
                          " -name '.installer-cli.*' 2>/dev/null";
        return sandbox::command_output(cmd);
    }

  private:
    std::string host_script() const { return box_.dir() + "/host.sh"; }
    sandbox::Sandbox box_;
};

/// Base of the tests that need a simulated host of their own, made afresh for each test.
class HostTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host_ = std::make_unique<Host>();
    }
    std::unique_ptr<Host> host_;
};

/// Base of the tests that run pm.sh for real (it asks dpkg) on a supported host of their own,
/// made afresh for each test. A SetUp of its own calls this one first and returns when the
/// test is skipped or failed.
class SupportedHostTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
        host_ = std::make_unique<Host>();
        host_->box().supported_host();
    }
    std::unique_ptr<Host> host_;
};

using sandbox::in_order;

inline bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

inline const char* const kHeader = "Tembrel Ferrant for Containers 6.9 Installer - (c) Tembrel";
inline const char* const kHelpLine = "  <Tab> to switch between elements  |  <Space> to select";

/// Each of `pieces` is on the screen, and the header and help lines are where they belong: the
/// help line says how to scroll while a text scrolls beside its bar.
inline void expect_on_screen(const sandbox::Screen& screen,
                             const std::vector<std::string>& pieces) {
    const std::string shot = screen.capture();
    EXPECT_EQ(0u, shot.find(kHeader)) << shot;
    EXPECT_NE(std::string::npos, shot.find(kHelpLine)) << shot;
    for (const auto& piece : pieces) {
        EXPECT_NE(std::string::npos, shot.find(piece)) << piece << "\n" << shot;
    }
}

/// The window titled `title` shows its text up to `text` and the buttons `buttons`, all on the
/// screen at once, however long the text.
inline void expect_whole_window(const sandbox::Screen& screen, const std::string& title,
                                const std::string& text, const std::vector<std::string>& buttons) {
    ASSERT_TRUE(screen.wait_for(text)) << screen.capture();
    std::vector<std::string> pieces = buttons;
    pieces.push_back("┤ " + title + " ├");
    expect_on_screen(screen, pieces);
}

/// `total` bytes of `fill`, in lines of `width`.
inline std::string lines_of(char fill, size_t total, size_t width) {
    std::string text(total, fill);
    for (size_t at = width; at < total; at += width + 1) {
        text[at] = '\n';
    }
    return text;
}

/// What the medium answers the installer (through the fixtures), and what the installer makes
/// of it.
struct Answer {
    const char* name;
    std::function<void(sandbox::Sandbox&)> setup;
    // Screen mode, from the first window after the licence on.
    std::function<void(const sandbox::Screen&)> screen;
    int status;
    // Unattended: the exit status and what the run prints.
    int unattended_status;
    std::function<void(const sandbox::RunResult&, const sandbox::Sandbox&)> unattended;
};

/// Each answer in screen mode, from the licence on, and unattended.
inline void check_answers(const std::vector<Answer>& answers) {
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        {
            sandbox::Sandbox box;
            box.supported_host();
            a.setup(box);
            sandbox::Screen screen(box, {});
            sandbox::at(screen, "Welcome to", {"Enter"});
            sandbox::at(screen, "Sample licence text.", {"BTab", "Enter"});
            a.screen(screen);
            EXPECT_EQ(a.status, screen.wait_exit());
        }
        {
            sandbox::Sandbox box;
            box.supported_host();
            a.setup(box);
            auto result = box.run({"-i"});
            EXPECT_EQ(a.unattended_status, result.status) << result.err;
            a.unattended(result, box);
        }
    }
}

}  // namespace medium
