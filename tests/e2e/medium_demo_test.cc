// The demo (demo/run.sh) in a real terminal, on the built tree: an installation through every
// screen to the finish, then a second run that finds the product and upgrades it, keeping the
// configuration; and a refused host.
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
        state_ = box_->dir() + "/demo/demo-host";
    }

    std::vector<std::string> args(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> all = {"--build", box_->dir() + "/demo", "--tree", INSTALL_TREE};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // The previous run's status file would answer for the next one.
    void forget_run() const {
        (void)unlink((box_->dir() + "/status").c_str());
        (void)unlink((box_->dir() + "/pid").c_str());
    }

    // From the licence to the finish screen titled `done`.
    static void licence_to_finish(const Screen& screen, const std::string& done) {
        at(screen, "License Agreement", {"BTab", "Enter"});  // " Accept "
        // The package step asks only when this machine lacks one of the packages.
        std::string shot;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
        at(screen, "Welcome to Tembrel Ferrant for Containers Installer!", {"Enter"});
        licence_to_finish(screen, "Tembrel Ferrant for Containers Installation Completed");
        EXPECT_EQ(0, screen.wait_exit(std::chrono::seconds(20)));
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

    forget_run();
    {
        Screen screen(*box_, args(), 80, 24, options_);
        at(screen, "Welcome to Tembrel Ferrant for Containers Installer!", {"Enter"});
        at(screen, "Please select action to perform:", {"Enter"});  // "Upgrade"
        licence_to_finish(screen, "Tembrel Ferrant for Containers Updating Completed");
        EXPECT_EQ(0, screen.wait_exit(std::chrono::seconds(20)));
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
    EXPECT_EQ(1, screen.wait_exit(std::chrono::seconds(20)));
    EXPECT_EQ(-1, mode_of(box_->dir() + "/demo/demo-scratch"));
    EXPECT_EQ(-1, mode_of(state_));
}

}  // namespace
