// The real installer with the real medium, unattended, on a sandboxed host: an installation,
// an upgrade, a removal and a second installation, and a back-end that refuses its Manifest.
// The log holds the back-end's and pm.sh's own lines between the installer's records.
#include <gtest/gtest.h>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

const std::string kStarted =
    "Tembrel Ferrant for Containers 6.9.23869.1147245 Installer started.\n";

class InstallerTest : public SupportedHostTest {
  protected:
    void SetUp() override {
        SupportedHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // One package present and one that is not, whatever this machine has installed; the
        // stand-in apt-get installs nothing.
        host_->box().write_tree_file("installer/packages/frt",
                                     "m coreutils coreutils\no tmb-absent-optional tmb-absent\n");
    }

    // The log of the latest run only.
    std::string last_run_log() const {
        const std::string log = host_->box().log();
        return log.substr(log.rfind(kStarted));
    }
};

TEST_F(InstallerTest, InstallUpgradeRemoveAndInstallAgain) {
    // Installation.
    auto result = host_->installer({"-i"});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_TRUE(in_order(result.out, {"Please wait while installing is in progress\n",
                                      "install the following packages as well:\n"
                                      "- tmb-absent-optional\n",
                                      "successfully completed installing"}))
        << result.out;
    for (const auto& file : kProductFiles) {
        EXPECT_EQ(file.mode, mode_of(host_->upper(file.destination))) << file.destination;
    }
    EXPECT_EQ(sandbox::read_file(host_->tree() + "/Manifest"), host_->read(kMarker));
    std::string log = last_run_log();
    EXPECT_TRUE(in_order(
        log,
        {"execCmd: ./installer/pm.sh --check frt [0]\n",
         ": pm.sh: package manager: apt, deb packages; missing for frt: tmb-absent-optional\n",
         ": pm.sh: running: env DEBIAN_FRONTEND=noninteractive",
         ": pm.sh: optional packages not installed: tmb-absent-optional\n",
         "execCmd: ./installer/pm.sh --install frt --logfile ",
         ": installer-cli: started the installation from Manifest; defines: "
         "kversion=2.6.18-028stab060.1\n",
         ": installer-cli: Installing /etc/tembrel-frt-agent/agent.conf\n",
         ": installer-cli: the installation from Manifest is complete\n",
         "exec_with_progress: ./installer-cli --verbose --logfile=", " -i Manifest 2>&1 0\n"}));

    // Upgrade: the administrator's configuration stays, the rest comes from the new tree.
    const std::string edited = host_->read(kConfig) + "log_level = debug\n";
    host_->write(kConfig, edited);
    host_->box().write_tree_file("product/share/agent.defaults", "listen_port = 8443\n");
    result = host_->installer({"-i"});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_TRUE(in_order(result.out, {"Please wait while upgrading is in progress\n",
                                      "successfully completed updating"}))
        << result.out;
    EXPECT_EQ(edited, host_->read(kConfig));
    EXPECT_EQ("listen_port = 8443\n", host_->read("/usr/share/tembrel-frt-agent/agent.defaults"));
    EXPECT_TRUE(host_->exists(kMarker));
    log = last_run_log();
    EXPECT_TRUE(in_order(
        log,
        {": pm.sh: optional packages not installed: tmb-absent-optional\n",
         ": installer-cli: started the removal of " + kMarker + ", keeping the sections config;",
         ": installer-cli: Leaving /etc/tembrel-frt-agent/agent.conf in place (config)\n",
         " -e --skip-sections config " + kMarker + " 2>&1 0\n",
         ": installer-cli: Keeping the existing /etc/tembrel-frt-agent/agent.conf\n",
         " -i Manifest 2>&1 0\n"}));

    // Removal: everything goes but the edited configuration, which stays as .rpmsave; no
    // packages are looked at.
    result = host_->installer({"-r"});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Please wait while removing is in progress\n")) << result.out;
    for (const auto& file : kProductFiles) {
        EXPECT_FALSE(host_->exists(file.destination)) << file.destination;
    }
    EXPECT_EQ(edited, host_->read(kConfig + ".rpmsave"));
    for (const auto& dir : kProductDirs) {
        EXPECT_EQ(dir == "/etc/tembrel-frt-agent", host_->exists(dir)) << dir;
    }
    EXPECT_FALSE(host_->exists(kMarker));
    log = last_run_log();
    EXPECT_FALSE(contains(log, "pm.sh")) << log;
    EXPECT_TRUE(in_order(log, {": installer-cli: Removing /etc/tembrel-frt-agent/agent.conf\n",
                               ": installer-cli: the removal of " + kMarker + " is complete\n",
                               " -e " + kMarker + " 2>&1 0\n"}));

    // A second installation finds a clean host and installs afresh.
    result = host_->installer({"-i"});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "successfully completed installing")) << result.out;
    EXPECT_EQ(sandbox::read_file(host_->tree() + "/product/etc/agent.conf"), host_->read(kConfig));
    EXPECT_TRUE(host_->exists(kMarker));
}

// Installed files changed after the installation (configuration aside): the back-end's --drift
// lists them, the check warns of them, and the same release installed again puts them back.
TEST_F(InstallerTest, DriftIsListedWarnedOfAndRepairedByInstallingAgain) {
    ASSERT_EQ(0, host_->installer({"-i"}).status);
    auto result = host_->cli({"--drift", "Manifest"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("", result.out);

    const std::string defaults = "/usr/share/tembrel-frt-agent/agent.defaults";
    const std::string edited = host_->read(kConfig) + "log_level = debug\n";
    host_->write(kConfig, edited);
    ASSERT_EQ(0, host_
                     ->sh("echo planted >>" + defaults +
                          " && chmod 0600 /usr/share/doc/tembrel-frt-agent/README"
                          " && rm /usr/share/tembrel-frt-agent/bin/frt-agent")
                     .status);
    result = host_->cli({"--drift", "Manifest"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("missing /usr/share/tembrel-frt-agent/bin/frt-agent\nchanged " + defaults +
                  "\nmode /usr/share/doc/tembrel-frt-agent/README\n",
              result.out);
    result = host_->installer({"--check"});
    EXPECT_TRUE(contains(result.out,
                         "warn drift: installed files that differ from the release: 3 "
                         "(/usr/share/tembrel-frt-agent/bin/frt-agent (missing), " +
                             defaults +
                             " (changed), /usr/share/doc/tembrel-frt-agent/README (mode)); "
                             "installing it again puts them back\n"))
        << result.out;

    ASSERT_EQ(0, host_->installer({"-i"}).status);
    EXPECT_EQ("", host_->cli({"--drift", "Manifest"}).out);
    EXPECT_EQ(edited, host_->read(kConfig));

    // Another release installed: its files cannot be judged by this tree.
    const std::string marker = host_->read(kMarker);
    host_->write(kMarker, marker + "# another build\n");
    result = host_->cli({"--drift", "Manifest"});
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "installer-cli: error: " + kMarker +
                                         " is not Manifest: another release is installed"))
        << result.out;
}

// The back-end refuses a tree whose Manifest names a file it lacks, and installs nothing of it.
TEST_F(InstallerTest, ATreeThatTheBackEndRefusesLeavesNothingInstalled) {
    const std::string manifest = sandbox::read_file(host_->tree() + "/Manifest");
    host_->box().write_tree_file("Manifest", manifest + "product/gone /usr/share/x 0644\n");
    auto result = host_->installer({"-i"});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("Error during configuration Tembrel Ferrant for Containers. Look at " + kLog +
                  " for more information.\n",
              result.err);
    EXPECT_FALSE(host_->exists(kMarker));
    EXPECT_FALSE(host_->exists(kConfig));
    const std::string log = last_run_log();
    EXPECT_TRUE(
        in_order(log, {"product/gone is not a file of the installation tree", " -i Manifest 2>&1 ",
                       ": Error: Error during configuration", ": Exiting with code 1\n"}))
        << log;
    EXPECT_FALSE(contains(log, "--verify")) << log;
}

}  // namespace
