// A --log-path that the shell would read as more than a file name, and one too long for the
// command lines: nothing else may run, and every record lands in the file named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/flow_fixtures.h"

namespace {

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
        if (IsSkipped()) {
            return;
        }
        box_ = std::make_unique<Sandbox>();
        box_->supported_host();
        packages_to_install(*box_);
        folder_ = box_->dir() + "/private logs";
        ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
        log_ = folder_ + "/" + kHostileName;
        quoted_log_ = "'" + folder_ + "/" + kHostileQuoted;
    }

    // No file that an injected command would have made, anywhere in the sandbox.
    void expect_nothing_injected() const {
        std::string found;
        FILE* find = popen(("find '" + box_->dir() + "' -name 'inj[0-9]'").c_str(), "r");
        ASSERT_NE(nullptr, find);
        char buf[4096];
        while (fgets(buf, sizeof buf, find) != nullptr) {
            found += buf;
        }
        (void)pclose(find);
        EXPECT_EQ("", found);
    }

    std::unique_ptr<Sandbox> box_;
    std::string folder_;
    std::string log_;
    std::string quoted_log_;
};

TEST_F(FlowLogPathTest, HostileLogPathReachesTheBackEndAndPmShAsItIs) {
    auto result = box_->run({"-i", "--log-path", log_});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    expect_nothing_injected();

    EXPECT_EQ((std::vector<std::string>{call("pm.sh", {"--check", "frt"}),
                                        call("pm.sh", {"--install", "frt", "--logfile", log_})}),
              box_->calls("pm.sh"));
    EXPECT_EQ((std::vector<std::string>{backend_call({"-i", "Manifest"}, false, log_)}),
              box_->calls("installer-cli"));

    EXPECT_EQ("", box_->log());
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
    box_->install_marker();
    box_->rc("installer-cli", 1);
    auto result = box_->run({"--remove", "-f", "--log-path", log_});
    EXPECT_EQ(1, result.status);
    const std::string message =
        "Error during configuration Tembrel Ferrant for Containers. Look "
        "at " +
        log_ + " for more information.";
    EXPECT_EQ(message + "\n", result.err);
    expect_nothing_injected();
    EXPECT_EQ((std::vector<std::string>{backend_call({"-e", kInstalled}, true, log_)}),
              box_->calls("installer-cli"));
    EXPECT_EQ("", box_->log());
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

TEST_F(FlowLogPathTest, ACommandLineThatWouldBeCutIsNeverRun) {
    // The lines with an empty quoted path: what a path may add to them up to 4095 characters.
    const std::string pm_fixed = "./installer/pm.sh --install frt --logfile ''";
    const std::string backend_fixed = backend_line("-i Manifest", false, "''");
    struct Case {
        size_t length;
        size_t pm_installs;
        size_t backend_runs;
        std::string err;
    };
    const std::vector<Case> cases = {
        {4095 - backend_fixed.size(), 1, 1, ""},
        {4095 - backend_fixed.size() + 1, 1, 0,
         "The command line of the installation program would be longer than 4095 characters "
         "and cannot be run. Give a shorter --log-path.\n"},
        {4095 - pm_fixed.size() + 1, 0, 0,
         "The command line of the package-manager script would be longer than 4095 characters "
         "and cannot be run. Give a shorter --log-path.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Sandbox box;
        box.supported_host();
        packages_to_install(box);
        const std::string log = deep_path(box.dir() + "/logs", c.length);
        auto result = box.run({"-i", "--log-path", log});
        EXPECT_EQ(c.err.empty() ? 0 : 1, result.status);
        EXPECT_EQ(c.err, result.err);
        EXPECT_EQ(c.pm_installs, box.calls("pm.sh [--install]").size());
        EXPECT_EQ(c.backend_runs, box.calls("installer-cli").size());
        const std::string text = sandbox::read_file(log);
        if (c.err.empty()) {
            EXPECT_EQ(std::string::npos, text.find("Exiting with code"));
        } else {
            EXPECT_TRUE(in_order(text, {": Error: " + c.err, ": Exiting with code 1\n"}));
        }
    }
}

}  // namespace
