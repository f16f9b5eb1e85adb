// A --log-path that the shell would read as more than a file name, and one too long for the
// command lines: nothing else may run, and every record lands in the file named.
// Then log paths that name no writable regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "e2e/flow_fixtures.h"
#include "e2e/medium_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace screen_texts;
using namespace flow;
using sandbox::Sandbox;

// Each piece would run or expand something if the shell read the path unquoted.
const std::string kHostileName =
    "a b;touch inj1;$(touch inj2)`touch inj3`'q\"$HOME&&touch inj4|>inj5*.log";
// The same name as one shell word in single quotes, written out by hand.
const std::string kHostileQuoted =
    "a b;touch inj1;$(touch inj2)`touch inj3`'\\''q\"$HOME&&touch inj4|>inj5*.log'";

class FlowLogPathTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        renew_box();
        box().supported_host();
        packages_to_install(box());
        folder_ = box().dir() + "/private logs";
        ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
        log_ = folder_ + "/" + kHostileName;
        quoted_log_ = "'" + folder_ + "/" + kHostileQuoted;
    }

    // No file that an injected command would have made, anywhere in the sandbox.
    void expect_nothing_injected() const {
        std::string found;
        FILE* find = popen(("find '" + box().dir() + "' -name 'inj[0-9]'").c_str(), "r");
        ASSERT_NE(nullptr, find);
        char buf[4096];
        while (fgets(buf, sizeof buf, find) != nullptr) {
            found += buf;
        }
        (void)pclose(find);
        EXPECT_EQ("", found);
    }

    std::string folder_;
    std::string log_;
    std::string quoted_log_;
};

TEST_F(FlowLogPathTest, HostileLogPathReachesTheBackEndAndPmShAsItIs) {
    auto result = box().run({"-i", "--log-path", log_});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    expect_nothing_injected();

    EXPECT_EQ((std::vector<std::string>{call("pm.sh", {"--check", "frt"}),
                                        call("pm.sh", {"--install", "frt", "--logfile", log_})}),
              box().calls("pm.sh"));
    EXPECT_EQ((std::vector<std::string>{backend_call({"-i", "Manifest"}, false, log_)}),
              backend_runs(box()));

    EXPECT_EQ("", box().log());
    const std::string log = sandbox::read_file(log_);
    EXPECT_TRUE(in_order(
        log,
        {": \n\nTembrel Ferrant for Containers 6.9.23869.1147245 Installer "
         "started.\n",
         ": Unattended install mode.\n", ": execCmd: ./installer/check_selinux.sh 2>&1 [1]\n",
         ": execCmd: ./installer/pm.sh --check frt [0]\n",
         ": execCmd: " + pm_install_line(quoted_log_) + " [0]\n",
         ": exec_with_progress: " + backend_line("-i Manifest", false, quoted_log_) + " 0\n"}));
}

TEST_F(FlowLogPathTest, HostileLogPathIsNamedWhenTheBackEndFails) {
    box().install_marker();
    box().rc("installer-cli", 1);
    auto result = box().run({"--remove", "-f", "--log-path", log_});
    EXPECT_EQ(1, result.status);
    const std::string message =
        "Error during configuration Tembrel Ferrant for Containers. Look "
        "at " +
        log_ + " for more information.";
    EXPECT_EQ(message + "\n", result.err);
    expect_nothing_injected();
    EXPECT_EQ((std::vector<std::string>{backend_call({"-e", kInstalled}, true, log_)}),
              backend_runs(box()));
    EXPECT_EQ("", box().log());
    EXPECT_TRUE(in_order(
        sandbox::read_file(log_),
        {": exec_with_progress: " + backend_line("-e " + kInstalled, true, quoted_log_) + " 1\n",
         ": Error: " + message + "\n", ": Exiting with code 1\n"}));
}

// A log path in real folders, `length` characters long.
std::string deep_path(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() + 201 < length) {
        path += "/" + std::string(200, 'd');
    }
    std::string dirs = path;
    path += "/" + std::string(length - path.size() - 1, 'f');
    EXPECT_EQ(0, system(("mkdir -p '" + dirs + "'").c_str()));
    EXPECT_EQ(length, path.size());
    return path;
}

// Every command line of the run is built and checked before the first one runs: a log path that
// fits the installation's back-end line but not the upgrade's first one stops the upgrade before
// pm.sh, with the installed product as it was.
TEST_F(FlowLogPathTest, ACommandLineThatWouldBeCutIsNeverRun) {
    // The lines without the path (a plain one stands in them unquoted): what a path may add to
    // them up to 4095 characters.
    const std::string pm_fixed = "./installer/pm.sh --install frt --logfile ";
    const std::string install_fixed = backend_line("-i Manifest", false, "");
    const std::string upgrade_fixed =
        backend_line("-e --skip-sections config " + kInstalled, false, "");
    const std::string backend_too_long =
        "The command line of the installation program would be longer than 4095 characters and "
        "cannot be run. Give a shorter --log-path.\n";
    struct Case {
        size_t length;
        bool installed;
        std::string err;  // empty: the run completes
    };
    const std::vector<Case> cases = {
        {4095 - install_fixed.size(), false, ""},
        {4095 - install_fixed.size() + 1, false, backend_too_long},
        {4095 - upgrade_fixed.size(), true, ""},
        {4095 - upgrade_fixed.size() + 1, true, backend_too_long},
        {4095 - pm_fixed.size() + 1, false,
         "The command line of the package-manager script would be longer than 4095 characters "
         "and cannot be run. Give a shorter --log-path.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.installed ? " upgrade" : " install"));
        Sandbox& box = renew_box();
        box.supported_host();
        packages_to_install(box);
        if (c.installed) {
            box.install_marker();
        }
        const std::string log = deep_path(box.dir() + "/logs", c.length);
        auto result = box.run({"-i", "--log-path", log});
        EXPECT_EQ(c.err.empty() ? 0 : 1, result.status);
        EXPECT_EQ(c.err, result.err);
        const std::string text = sandbox::read_file(log);
        if (c.err.empty()) {
            EXPECT_EQ(2u, box.calls("pm.sh").size());
            EXPECT_EQ(c.installed ? 2u : 1u, backend_runs(box).size());
            EXPECT_EQ(std::string::npos, text.find("Exiting with code"));
        } else {
            // Nothing ran past the gate: no pm.sh, no back-end.
            EXPECT_EQ(0u, box.calls("pm.sh").size());
            EXPECT_EQ(0u, box.calls("installer-cli").size());
            EXPECT_EQ(c.installed, box.marker_present());
            EXPECT_TRUE(in_order(text, {": Error: " + c.err, ": Exiting with code 1\n"}));
        }
    }
}

}  // namespace

// What --log-path names is the log as named (/dev/null, /dev/stderr, a FIFO that has a reader);
// one that takes nothing (a directory, a FIFO without a reader, a file on a read-only mount)
// costs its records and nothing else: the run goes on as it would otherwise, unattended and in
// screen mode, says nothing of it, never waits on it, and only the result file says why.
namespace {
namespace log_file {

using namespace flow;
using sandbox::Sandbox;
using sandbox::Screen;

// Everything written to the FIFO `path` while a run goes on: opened before the run (without
// waiting for a writer), so that the run finds its reader, and read until stop() after the run.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this] { read_all(); });
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    ~FifoReader() { (void)stop(); }

    std::string stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            (void)close(fd_);
            fd_ = -1;
        }
        return text_;
    }

  private:
    void read_all() {
        char buf[4096];
        for (;;) {
            const bool last = done_;  // the run has ended: what is there now is all
            ssize_t n;
            bool got = false;
            while ((n = read(fd_, buf, sizeof buf)) > 0) {
                text_.append(buf, static_cast<size_t>(n));
                got = true;
            }
            if (last) {
                return;
            }
            if (!got) {
                pollfd ready = {fd_, POLLIN, 0};
                if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) == 0) {
                    // No writer (yet, or any more): nothing to wait on but the run's end.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        }
    }

    int fd_;
    std::atomic<bool> done_{false};
    std::string text_;
    std::thread thread_;
};

class LogFileKindTest : public sandbox::SandboxTest {
  protected:
    std::string result_path() const { return box().dir() + "/result.json"; }
};

struct Case {
    const char* name;
    std::function<std::string(const Sandbox&)> make;  // makes the log path, returns it
    bool read_only = false;                           // bind it read-only over itself
    std::function<void(const std::string&)> unchanged;
    std::string why;  // the result file's reason for the lost records
};

void expect_empty_directory(const std::string& path) {
    std::string listing;
    FILE* ls = popen(("ls -A '" + path + "'").c_str(), "r");
    ASSERT_NE(nullptr, ls);
    char buf[256];
    while (fgets(buf, sizeof buf, ls) != nullptr) {
        listing += buf;
    }
    (void)pclose(ls);
    EXPECT_EQ("", listing);
}

void expect_fifo(const std::string& path) {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"directory",
         [](const Sandbox& box) {
             std::string path = box.dir() + "/logs";
             EXPECT_EQ(0, mkdir(path.c_str(), 0755));
             return path;
         },
         false, expect_empty_directory, "Is a directory"},
        {"FIFO without a reader",
         [](const Sandbox& box) {
             std::string path = box.dir() + "/log.fifo";
             EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
             return path;
         },
         false, expect_fifo, "No such device or address"},
        {"file on a read-only mount",
         [](const Sandbox& box) {
             std::string path = box.dir() + "/read-only.log";
             EXPECT_EQ(0, system(("echo earlier >'" + path + "'").c_str()));
             return path;
         },
         true, [](const std::string& path) { EXPECT_EQ("earlier\n", sandbox::read_file(path)); },
         "Read-only file system"},
    };
    return all;
}

// The installer run through a shell that first binds the log read-only over itself (inside the
// sandbox's own mount namespace) when asked; unattended runs are bounded by `timeout`, since
// a run that hangs on the log would never end.
sandbox::RunOptions wrapped(const Sandbox& box, const Case& c, const std::string& log,
                            bool unattended, std::vector<std::string>& args) {
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    options.env["RO_LOG"] = log;
    std::string script = c.read_only ? "mount --bind -o ro \"$RO_LOG\" \"$RO_LOG\" && " : "";
    script += unattended ? "exec timeout 300 \"$0\" \"$@\"" : "exec \"$0\" \"$@\"";
    std::vector<std::string> words = {"-c", script, box.tree() + "/bin/install"};
    if (unattended) {
        words.push_back("-i");
        words.push_back("--result-file=" + box.dir() + "/result.json");
    }
    words.push_back("--log-path");
    words.push_back(log);
    args = words;
    return options;
}

TEST_F(LogFileKindTest, UnattendedRunGoesOnWithoutItsRecordsAndSaysNothing) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        packages_to_install(box);
        const std::string log = c.make(box);
        std::vector<std::string> args;
        auto options = wrapped(box, c, log, true, args);
        auto result = box.run(args, options);
        EXPECT_EQ(0, result.status) << result.err;  // 124: it hung
        EXPECT_EQ(kWaitInstall + kNotice + "- libopt\n\n" + kInstallDone, result.out);
        EXPECT_EQ("", result.err);
        EXPECT_EQ(quoted("cannot write the log " + log + ": " + c.why),
                  result_fields(result_path())["log_error"]);
        EXPECT_EQ(pm_calls(log), box.calls("pm.sh"));
        EXPECT_EQ((std::vector<std::string>{backend_call({"-i", "Manifest"}, false, log)}),
                  backend_runs(box));
        c.unchanged(log);
        EXPECT_EQ("", box.log());
    }
}

// Screen mode also sends the children's complaints to the log while they run.
TEST_F(LogFileKindTest, ScreenRunGoesOnWithoutItsRecords) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        box.err("check_selinux.sh", "a complaint on standard error\n");
        const std::string log = c.make(box);
        std::vector<std::string> args;
        auto options = wrapped(box, c, log, false, args);
        Screen screen(box, args, 80, 24, options);
        ASSERT_TRUE(screen.wait_for("Welcome to")) << screen.capture();
        screen.keys({"Enter"});
        ASSERT_TRUE(screen.wait_for("Sample licence text.")) << screen.capture();
        screen.keys({"BTab", "Enter"});
        EXPECT_TRUE(screen.wait_for("Installation Completed")) << screen.capture();
        EXPECT_EQ(std::string::npos, screen.capture().find("a complaint")) << screen.capture();
        EXPECT_EQ(std::string::npos, screen.capture().find("cannot write")) << screen.capture();
        screen.keys({"Enter"});
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_EQ(1u, backend_runs(box).size());
        c.unchanged(log);
        EXPECT_EQ("", box.log());
    }
}

// What root names is the log as named: records go to /dev/null, to standard error, to a FIFO's
// reader, and a reader that goes away mid-run costs the later records, not the run.
TEST_F(LogFileKindTest, ADeviceOrAFifoThatRootNamesIsTheLog) {
    const std::string started =
        "Tembrel Ferrant for Containers 6.9.23869.1147245 Installer started.\n";
    const std::string done = ": exec_with_progress: ";
    {
        SCOPED_TRACE("/dev/null");
        Sandbox& box = renew_box();
        box.supported_host();
        auto result = box.run({"-i", "--log-path=/dev/null", "--result-file=" + result_path()});
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_EQ("null", result_fields(result_path())["log_error"]);
        EXPECT_EQ((std::vector<std::string>{backend_call({"-i", "Manifest"}, false, "/dev/null")}),
                  backend_runs(box));
    }
    {
        SCOPED_TRACE("/dev/stderr");
        Sandbox& box = renew_box();
        box.supported_host();
        auto result = box.run({"-i", "--log-path=/dev/stderr", "--result-file=" + result_path()});
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_TRUE(
            in_order(result.err, {started, ": Unattended install mode.\n",
                                  done + backend_line("-i Manifest", false, "/dev/stderr")}))
            << result.err;
        EXPECT_EQ("null", result_fields(result_path())["log_error"]);
    }
    {
        SCOPED_TRACE("a FIFO with a reader");
        Sandbox& box = renew_box();
        box.supported_host();
        const std::string log = box.dir() + "/log.fifo";
        ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
        FifoReader reader(log);
        auto result = box.run({"-i", "--log-path=" + log, "--result-file=" + result_path()});
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_TRUE(
            in_order(reader.stop(), {started, done + backend_line("-i Manifest", false, log)}));
        EXPECT_EQ("null", result_fields(result_path())["log_error"]);
    }
    {
        SCOPED_TRACE("a FIFO whose reader goes away");
        Sandbox& box = renew_box();
        box.supported_host();
        const std::string log = box.dir() + "/log.fifo";
        ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
        const std::string gone = box.dir() + "/reader-gone";
        // The gate's first command waits until the reader has gone, so its record comes after.
        box.script("check_selinux.sh", "i=0; while [ ! -e '" + gone +
                                           "' ] && [ $i -lt 15000 ]; do sleep 0.02; "
                                           "i=$((i + 1)); done\nexit 1\n");
        auto reader = std::make_unique<FifoReader>(log);
        std::thread run([&] {
            auto result = box.run({"-i", "--log-path=" + log, "--result-file=" + result_path()});
            EXPECT_EQ(0, result.status) << result.err;  // not ended by SIGPIPE
            EXPECT_EQ(kWaitInstall + kInstallDone, result.out);
            EXPECT_EQ("", result.err);
        });
        EXPECT_TRUE(sandbox::eventually([&] { return box.calls("check_selinux.sh").size() == 1; },
                                        std::chrono::seconds(30)));
        reader.reset();  // the start line is in the FIFO by now; nobody reads it any more
        medium::write_file(gone, "");
        run.join();
        EXPECT_EQ(quoted("cannot write the log " + log + ": Broken pipe"),
                  result_fields(result_path())["log_error"]);
        EXPECT_EQ(1u, backend_runs(box).size());
    }
}

TEST_F(LogFileKindTest, APathTooLongForTheSystemEndsTheRunBeforeAnyCommandLineIsCut) {
    Sandbox& box = renew_box();
    box.supported_host();
    packages_to_install(box);
    const std::string log = box.dir() + "/" + std::string(5000 - box.dir().size() - 1, 'l');
    ASSERT_EQ(5000u, log.size());
    auto result = box.run({"-i", "--log-path", log});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(
        "The command line of the package-manager script would be longer than 4095 "
        "characters and cannot be run. Give a shorter --log-path.\n",
        result.err);
    EXPECT_EQ(0u, box.calls("pm.sh [--install]").size());
    EXPECT_EQ(0u, backend_runs(box).size());
    EXPECT_EQ("", box.log());
}

// The medium's own programs get the same path as their log file: without a reader none of them
// waits for one (the installer waits for each), and with one the installer's, pm.sh's and the
// back-end's records all reach it.
TEST_F(LogFileKindTest, TheRealMediumTakesAFifoAsTheInstallerDoes) {
    SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
    for (bool with_reader : {false, true}) {
        SCOPED_TRACE(with_reader ? "with a reader" : "without a reader");
        medium::Host host;
        host.box().supported_host();
        // An optional package that is missing, so that pm.sh --install runs (the stand-in
        // apt-get installs nothing).
        host.box().write_tree_file("installer/packages/frt",
                                   "m coreutils coreutils\no tmb-absent-optional tmb-absent\n");
        const std::string log = host.box().dir() + "/log.fifo";
        ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
        std::unique_ptr<FifoReader> reader;
        if (with_reader) {
            reader = std::make_unique<FifoReader>(log);
        }
        auto result =
            host.run({"timeout", "300", host.tree() + "/bin/install", "-i", "--log-path", log});
        EXPECT_EQ(0, result.status) << result.out << result.err;  // 124: it hung
        EXPECT_EQ("", result.err);
        expect_fifo(log);
        if (with_reader) {
            const std::string text = reader->stop();
            EXPECT_TRUE(in_order(text, {" Installer started.\n", ": pm.sh: ", ": installer-cli: ",
                                        ": exec_with_progress: "}))
                << text;
        }
    }
}

}  // namespace log_file
}  // namespace
