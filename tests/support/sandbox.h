#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sandbox {

/// How long a wait for what a test expects may take before the test calls it a hang. A loaded
/// machine takes seconds for what a quiet one does in milliseconds; a passing test never waits
/// this out, so it costs nothing to be generous.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

/// The release that the fixture tree's Manifest names.
inline const std::string kTreeRelease = "6.9.23869.1147245";

/// The fixture tree's Manifest: well formed, naming files that the tree holds.
inline const std::string kTreeManifest =
    "# The sandbox's product.\n"
    "release " +
    kTreeRelease +
    "\n"
    "\n"
    "[program]\n"
    "-              /usr/share/tembrel-frt-agent          0755\n"
    "product/agent  /usr/share/tembrel-frt-agent/agent    0755\n"
    "LICENSE        /usr/share/tembrel-frt-agent/LICENSE  0644\n";

/// How a run of the installer ended and what it wrote.
struct RunResult {
    int status = -1;  ///< exit status, or -1 when killed
    int signal = 0;   ///< the signal that killed it, or 0
    std::string out;
    std::string err;
};

/// Extra settings for one run.
struct RunOptions {
    bool as_nobody = false;                  ///< run with the real and effective uid 65534
    std::map<std::string, std::string> env;  ///< added to the installer's environment
    std::string stdin_text;                  ///< fed on standard input
    std::string program;     ///< run this (a test tool) instead of the tree's installer
    std::string cwd = "/";   ///< working directory of the program
    bool keep_pane = false;  ///< Screen: the pane stays when the program ends, so capture()
                             ///< shows what it printed after closing its screens
    std::string name;        ///< names the run's files (and a Screen's terminal) apart, for
                             ///< a second run at the same time on the same sandbox
    std::string redirect;    ///< Screen: shell redirections or a pipe after the program
                             ///< ("</dev/null", "| tee FILE"), as a user may type them
};

/// A private installation tree and host for one test. The tree holds a copy of the real
/// installer in bin/, fixture programs in place of installer-cli, pm.sh and the check scripts
/// (installer-cli's read-only jobs --verify and --release are the real back-end's), a
/// LICENSE, the Manifest kTreeManifest and the file it names; rpm, uname and file are fixture
/// shims first on PATH. Every run happens in a private mount namespace where /usr/share,
/// /var/log, /run (dir()/run, kept from run to run) and the kernel's printk setting are the
/// sandbox's own (see tests/sandbox/enter.sh).
class Sandbox {
  public:
    /// `real_medium` takes the built tree's own medium files instead of the fixtures.
    explicit Sandbox(bool real_medium = false);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string tree() const { return dir_ + "/tree"; }

    /// Control files of the fixtures: `key` is a program name ("installer-cli", "rpm") or a
    /// name with its first argument ("pm.sh--install"); `call` 0 means every call, N the N-th.
    void out(const std::string& key, const std::string& text, int call = 0);
    void err(const std::string& key, const std::string& text, int call = 0);
    void rc(const std::string& key, int code, int call = 0);
    void script(const std::string& key, const std::string& sh, int call = 0);

    /// rpm, uname and file answer as a supported platform host with no conflicting library;
    /// SELinux is off, the disk has room and pm.sh finds nothing missing.
    void supported_host();

    /// The installed product's manifest, which marks the product as installed.
    void install_marker(const std::string& content = "installed\n");
    bool marker_present() const;

    void write_tree_file(const std::string& rel, const std::string& content, int mode = 0644);
    void remove_tree_path(const std::string& rel);

    /// Every fixture call so far, one line each: name, [argument]..., {TMB_WRAPPER_LIBREPO=...}.
    std::vector<std::string> calls(const std::string& name = "") const;

    /// A file as the sandboxed host sees it under /var/log (the default log by default).
    std::string log(const std::string& name = "tembrel-frt-agent.log") const;
    std::string printk() const;
    void set_printk(const std::string& text);

    /// Runs the installer with `args` and waits for it.
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

    /// The shell command line that runs the installer in the sandbox (for a terminal).
    std::string shell_command(const std::vector<std::string>& args,
                              const RunOptions& options = {}) const;

  private:
    std::vector<std::string> argv(const std::vector<std::string>& args,
                                  const RunOptions& options) const;
    void control(const std::string& key, const std::string& what, const std::string& text, int call,
                 int mode = 0644);
    std::string dir_;
};

/// The installer in a detached tmux session of a fixed size, on a private tmux server.
class Screen {
  public:
    Screen(const Sandbox& box, const std::vector<std::string>& args, int cols = 80, int rows = 24,
           const RunOptions& options = {});
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    /// The screen as text, one line per row.
    std::string capture() const;

    /// Polls the screen until it shows `text`; false at the deadline.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = kPatience) const;

    /// Polls until the screen no longer shows `text`; false at the deadline.
    bool wait_gone(const std::string& text, std::chrono::milliseconds timeout = kPatience) const;

    /// tmux key names ("Enter", "Tab", "Escape", "F12", "Down") or literal text.
    void keys(const std::vector<std::string>& keys) const;

    /// Column and row of the terminal's cursor (newt puts it on the focused element).
    std::pair<int, int> cursor() const;

    /// The exit status once the installer has ended; nothing at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience) const;

    /// The terminal's settings after the installer ended ("stty -a" in the same terminal).
    std::string stty_after_exit() const;

    /// The installer's process id (the pane's process), for sending signals.
    int pid() const;

    /// Resizes the terminal; the program in it gets SIGWINCH.
    void resize(int cols, int rows) const;

    /// Writes `bytes` to the terminal as if the program had (a kernel message, line noise).
    void scribble(const std::string& bytes) const;

    /// Everything the program writes to the terminal from now on goes to the file `path` too.
    void record(const std::string& path) const;

  private:
    std::string tmux(const std::string& args) const;
    const Sandbox& box_;
    std::string files_;  ///< prefix of this terminal's files in the sandbox (own to each)
    std::string socket_;
};

/// Whether the sandbox can be made here (root, unshare, tmux).
bool available();

/// Whether a test that cannot make its sandbox must fail rather than skip: under CI=true, so
/// that a CI machine that lost root, unshare or tmux does not pass with a third of the suite.
bool skip_is_failure();

/// Skips the test when `tool` is missing on this machine (fails it under CI=true, where every
/// tool the tests need is installed); `why` says what the test needs it for.
#define SANDBOX_REQUIRE_TOOL(tool, why)                             \
    do {                                                            \
        if (system("command -v " tool " >/dev/null") != 0) {        \
            if (sandbox::skip_is_failure()) {                       \
                FAIL() << why << " (CI=true: a skip is a failure)"; \
            }                                                       \
            GTEST_SKIP() << why;                                    \
        }                                                           \
    } while (false)

/// Base of the tests that need the sandbox: skips them where it cannot be made (fails them
/// under CI=true), and owns the test's sandbox. A SetUp of its own calls this one first and
/// returns when the test is skipped or failed.
class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!available()) {
            if (skip_is_failure()) {
                FAIL() << "needs root, unshare and tmux (CI=true: a skip is a failure)";
            }
            GTEST_SKIP() << "needs root, unshare and tmux";
        }
    }

    /// The test's sandbox, made at the first call.
    Sandbox& box() const {
        if (!box_) {
            box_ = std::make_unique<Sandbox>();
        }
        return *box_;
    }

    /// A fresh sandbox in place of the test's one (for each case of a table).
    Sandbox& renew_box() {
        box_.reset();
        box_ = std::make_unique<Sandbox>();
        return *box_;
    }

  private:
    mutable std::unique_ptr<Sandbox> box_;
};

/// Polls until `done()` holds, every `interval`; false at the deadline.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = kPatience,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

/// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

/// Column (in characters, not bytes) and row of the first place where `needle` stands on a
/// captured screen; {-1, -1} when it is not there.
std::pair<int, int> locate(const std::string& shot, const std::string& needle);

/// Waits for `text` on the screen, then presses `keys`; a test failure when it does not come.
void at(const Screen& screen, const std::string& text, const std::vector<std::string>& keys,
        std::chrono::milliseconds timeout = kPatience);

/// Whether `pieces` all stand in `text`, in this order; says which one is missing.
::testing::AssertionResult in_order(const std::string& text,
                                    const std::vector<std::string>& pieces);

/// How often `piece` stands in `text`, not overlapping.
size_t count(const std::string& text, const std::string& piece);

/// What a shell command prints on its standard output.
std::string command_output(const std::string& cmd);

/// The moment that a log record's timestamp ("2024-05-17T09:03:41+0200") names, or nothing
/// when the text is not such a timestamp (a field out of its range included).
std::optional<time_t> stamp_time(const std::string& stamp);

/// Row `row` (from 0) of a captured screen, or empty.
std::string row_of(const std::string& shot, int row);

/// The line of `text` that holds `needle`, or empty.
std::string line_with(const std::string& text, const std::string& needle);

}  // namespace sandbox
