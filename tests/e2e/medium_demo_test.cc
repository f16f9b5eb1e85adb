// The demo (demo/run.sh) in a real terminal, on the built tree: an installation through every
// screen to the finish, then a second run that finds the product and upgrades it, keeping the
// configuration; a refused host; and what the closing text says after each kind of run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;
using sandbox::at;
using sandbox::Screen;

const std::string kDemo = kSourceTop + "/demo/run.sh";
const char* const kQuestion = "You need to install the following components";
const char* const kNotice = "Components installation";

class DemoTest : public sandbox::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (system("command -v dpkg-query >/dev/null") != 0) {
            GTEST_SKIP() << "the demo's host is a Debian machine";
        }
        box_ = std::make_unique<sandbox::Sandbox>();
        // The demo brings its own rpm and uname and uses the machine's file.
        for (const char* shim : {"rpm", "uname", "file"}) {
            (void)unlink((box_->dir() + "/shims/" + shim).c_str());
        }
        options_.program = kDemo;
        // What the demo prints after the installer has closed its screens stays readable.
        options_.keep_pane = true;
        state_ = box_->dir() + "/demo/demo-host";
    }

    std::vector<std::string> args(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> all = {"--build", box_->dir() + "/demo", "--tree", INSTALL_TREE};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // From the licence to the finish screen titled `done`.
    static void licence_to_finish(const Screen& screen, const std::string& done) {
        at(screen, "License Agreement", {"BTab", "Enter"});  // " Accept "
        // The package step asks only when this machine lacks one of the packages.
        std::string shot;
        auto deadline = std::chrono::steady_clock::now() + sandbox::kPatience;
        while (!contains(shot = screen.capture(), kQuestion) && !contains(shot, done)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << shot;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (contains(shot, kQuestion)) {
            screen.keys({"Enter"});  // "Next >"
            // The demo's apt-get installs nothing: the optional packages are recommended.
            at(screen, kNotice, {"Enter"});  // "Ok"
        }
        at(screen, done, {"Enter"});  // " Exit "
    }

    std::unique_ptr<sandbox::Sandbox> box_;
    sandbox::RunOptions options_;
    std::string state_;
};

TEST_F(DemoTest, InstallsThroughTheScreensThenUpgradesOnTheSecondRun) {
    {
        Screen screen(*box_, args(), 80, 24, options_);
        ASSERT_TRUE(screen.wait_for("Welcome to Tembrel Ferrant for Containers Installer!"))
            << screen.capture();
        // The console level that the screens lowered is kept in the host's own /run.
        EXPECT_EQ(-1, mode_of(box_->dir() + "/run/tembrel-frt-agent.console-level"));
        EXPECT_EQ(0644, mode_of(state_ + "/run/upper/tembrel-frt-agent.console-level"));
        at(screen, "Welcome to Tembrel Ferrant for Containers Installer!", {"Enter"});
        licence_to_finish(screen, "Tembrel Ferrant for Containers Installation Completed");
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_TRUE(in_order(screen.capture(), {"The installer ended with exit status 0.\n",
                                                "It installed the product.\n"}));
    }
    const std::string config = state_ + "/etc/upper/tembrel-frt-agent/agent.conf";
    const std::string marker = state_ + "/usr/upper/share/tembrel-frt-agent/Manifest";
    EXPECT_EQ(sandbox::read_file(std::string(INSTALL_TREE) + "/Manifest"),
              sandbox::read_file(marker));
    EXPECT_EQ(0640, mode_of(config));
    EXPECT_EQ(0755, mode_of(state_ + "/usr/upper/share/tembrel-frt-agent/bin/frt-agent"));
    const std::string edited = sandbox::read_file(config) + "listen_port = 9443\n";
    write_file(config, edited);
    // Nothing of it on the machine itself.
    EXPECT_EQ(-1, mode_of("/etc/tembrel-frt-agent/agent.conf"));
    EXPECT_EQ(-1, mode_of("/usr/share/tembrel-frt-agent/Manifest"));

    {
        Screen screen(*box_, args(), 80, 24, options_);
        at(screen, "Welcome to Tembrel Ferrant for Containers Installer!", {"Enter"});
        at(screen, "Please select action to perform:", {"Enter"});  // "Upgrade"
        licence_to_finish(screen, "Tembrel Ferrant for Containers Updating Completed");
        EXPECT_EQ(0, screen.wait_exit());
        EXPECT_TRUE(in_order(screen.capture(),
                             {"The installer ended with exit status 0.\n",
                              "It upgraded the product; the configuration stayed as it was.\n"}));
    }
    EXPECT_EQ(edited, sandbox::read_file(config));
    EXPECT_TRUE(
        in_order(sandbox::read_file(state_ + "/var/upper/log/tembrel-frt-agent.log"),
                 {": installer-cli: the installation from Manifest is complete\n",
                  ": installer-cli: started the removal of /usr/share/tembrel-frt-agent/Manifest",
                  ": installer-cli: Keeping the existing /etc/tembrel-frt-agent/agent.conf\n"}));

    // --reset forgets the simulated host.
    auto result = box_->run(args({"--reset"}), options_);
    EXPECT_EQ(0, result.status) << result.out << result.err;
    EXPECT_EQ(-1, mode_of(state_));
}

TEST_F(DemoTest, ARefusedHostShowsItsReasonAndKeepsNothing) {
    Screen screen(*box_, args({"--host", "old-platform"}), 80, 24, options_);
    at(screen, "Welcome to Tembrel Ferrant for Containers Installer!", {"Enter"});
    at(screen, "License Agreement", {"BTab", "Enter"});
    at(screen, "The currently installed TKC verion is not supported", {"Enter"});
    EXPECT_EQ(1, screen.wait_exit());
    EXPECT_TRUE(in_order(screen.capture(),
                         {"The installer ended with exit status 1.\n",
                          "It refused the run before changing anything:\n",
                          "    The currently installed TKC verion is not supported",
                          "The host old-platform is forgotten now; its log is kept in\n"}));
    EXPECT_EQ(-1, mode_of(box_->dir() + "/demo/demo-scratch"));
    EXPECT_EQ(-1, mode_of(state_));
    // The host is gone, its log is not.
    EXPECT_TRUE(contains(sandbox::read_file(box_->dir() + "/demo/demo-logs/old-platform.log"),
                         ": Error: Installation can not be continued.\n"));
}

TEST_F(DemoTest, AMissingTreeIsSaidAsSuch) {
    const std::string missing = box_->dir() + "/no-such-tree";
    auto result = box_->run(args({"--tree", missing, "-i"}), options_);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("demo/run.sh: --tree " + missing +
                  ": no such folder (an unpacked release tree, or leave --tree out to build "
                  "one)\n",
              result.err);
    EXPECT_EQ(-1, mode_of(state_));
}

// Unattended runs one after the other on the kept host, then on a forgotten one: the closing
// text names what the run did (from its status and the marker before and after) and the log.
TEST_F(DemoTest, TheClosingTextSaysWhatTheRunDidAndWhereTheLogIs) {
    // A tree whose Manifest the back-end refuses: the installation fails, and installs nothing.
    const std::string broken = box_->dir() + "/broken-tree";
    ASSERT_EQ(0,
              system(("cp -a " + shell_quote(INSTALL_TREE) + " " + shell_quote(broken)).c_str()));
    write_file(broken + "/Manifest", sandbox::read_file(broken + "/Manifest") +
                                         "product/gone /usr/share/tembrel-frt-agent/gone 0644\n");
    // A tree whose back-end fails the installation: the run fails past the checks.
    const std::string failing = box_->dir() + "/failing-tree";
    ASSERT_EQ(0,
              system(("cp -a " + shell_quote(INSTALL_TREE) + " " + shell_quote(failing)).c_str()));
    write_file(failing + "/installer-cli",
               "#!/bin/sh\n"
               "echo 'installer-cli: error: the disk is full'\n"
               "exit 1\n");
    ASSERT_EQ(0, chmod((failing + "/installer-cli").c_str(), 0755));
    const std::string log = "  " + state_ + "/var/upper/log/tembrel-frt-agent.log\n";
    const std::string files =
        "The product's files:\n  " + state_ + "/usr/upper/share/tembrel-frt-agent\n";
    const std::string kept = box_->dir() + "/demo/demo-logs/low-disk.log";
    struct Step {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> text;  // in this order in the demo's output
    };
    const std::vector<Step> steps = {
        {{"-i"}, 0, {"exit status 0.\n", "It installed the product.\n", log, files}},
        {{"-i"}, 0, {"It upgraded the product; the configuration stayed as it was.\n", log, files}},
        {{"-r"}, 0, {"It removed the product.\n", log, "The product is not installed;"}},
        // The gate ends it: nothing is installed to remove.
        {{"-r"},
         1,
         {"exit status 1.\n", "It refused the run before changing anything:\n",
          "    Tembrel Ferrant for Containers is not installed\n", log}},
        // The back-end refuses the tree; the log is where --log-path put it.
        {{"--tree", broken, "-i", "--log-path", "/var/log/other.log"},
         1,
         {"The run failed:\n",
          "    Error during configuration Tembrel Ferrant for Containers. Look at "
          "/var/log/other.log for more information.\n",
          "The host's log:\n  " + state_ + "/var/upper/log/other.log\n"}},
        // A relative --log-path is a file in the tree's top.
        {{"--tree", broken, "-r", "--log-path", "rel.log"},
         1,
         {"It refused the run before changing anything:\n",
          "    Tembrel Ferrant for Containers is not installed\n",
          "The host's log:\n  " + broken + "/rel.log\n"}},
        {{"--tree", failing, "-i"},
         1,
         {"The run failed:\n",
          "    Error during configuration Tembrel Ferrant for Containers. Look at "
          "/var/log/tembrel-frt-agent.log for more information.\n",
          log}},
        {{"--bogus"}, 2, {"It did not run: a problem with the command line (see above).\n"}},
        // A forgotten host: its log is copied out before it goes.
        {{"--host", "low-disk", "-i"},
         10,
         {"The run was cancelled: by you, at the licence, or for lack of disk space.\n",
          "The host low-disk is forgotten now; its log is kept in\n  " + kept + "\n"}},
    };
    for (const auto& step : steps) {
        std::vector<std::string> all = args();
        all.insert(all.end(), step.args.begin(), step.args.end());
        // A later --tree wins over the fixture's own.
        auto result = box_->run(all, options_);
        const std::string what = ::testing::PrintToString(step.args);
        EXPECT_EQ(step.status, result.status) << what << result.out << result.err;
        EXPECT_TRUE(in_order(result.out, step.text)) << what << result.out;
    }
    EXPECT_TRUE(contains(sandbox::read_file(kept), " Installer started.\n"));
    EXPECT_EQ(-1, mode_of(box_->dir() + "/demo/demo-scratch"));
}

}  // namespace
