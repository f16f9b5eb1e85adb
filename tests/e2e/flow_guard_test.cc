// Before anything changes, an installation or upgrade builds every command line it will run
// and stops when one would be cut; no other job runs before pm.sh and the back-end. So a
// back-end that takes only its specified arguments serves every run, in both modes; a damaged
// tree is the back-end's own to refuse, and the real one keeps the installed release whole.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/flow_fixtures.h"
#include "e2e/medium_fixtures.h"
#include "support/screen_texts.h"

namespace {

using namespace flow;
using sandbox::at;
using sandbox::Sandbox;
using sandbox::Screen;

const std::string kBackEndFailed =
    "Error during configuration Tembrel Ferrant for Containers. Look at " + kLog +
    " for more information.\n";

// The back-end as its contract has it: every read-only job it does not know is a usage error.
void backend_without_read_only_jobs(Sandbox& box) {
    for (const char* job : {"installer-cli--verify", "installer-cli--release"}) {
        box.rc(job, 2);
        box.out(job, std::string("installer-cli: unknown argument ") + (job + 13) + "\n");
    }
}

class GuardTest : public sandbox::SandboxTest {};

TEST_F(GuardTest, ABackEndThatTakesOnlyItsSpecifiedArgumentsServesEveryRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool installed;
        size_t backend_runs;
    };
    const std::vector<Case> cases = {
        {"installation", {"-i"}, false, 1},
        {"upgrade", {"-i"}, true, 2},
        {"removal", {"-r"}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox& box = renew_box();
        box.supported_host();
        packages_to_install(box);
        backend_without_read_only_jobs(box);
        if (c.installed) {
            box.install_marker("release 6.9.1\n[program]\n");
        }
        auto result = box.run(c.args);
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        const auto backend = box.calls("installer-cli");
        EXPECT_EQ(c.backend_runs, backend.size());
        EXPECT_EQ(backend, backend_runs(box));
        EXPECT_EQ(std::string::npos, box.log().find("unknown argument")) << box.log();
    }

    // An interactive upgrade, to its finish screen.
    Sandbox& box = renew_box();
    box.supported_host();
    packages_to_install(box);
    backend_without_read_only_jobs(box);
    box.install_marker("release 6.9.1\n");
    Screen screen(box, {});
    at(screen, kWelcome, {"Enter"});
    at(screen, kActions, {"Enter"});
    at(screen, "Sample licence text.", {"BTab", "Enter"});
    at(screen, kQuestion, {"Enter"});
    at(screen, kNoticeTitle, {"Enter"});
    at(screen, kUpgradeTitle, {"Enter"});
    EXPECT_EQ(0, screen.wait_exit());
    EXPECT_EQ(2u, box.calls("installer-cli").size());
}

// The real medium: a tree with a missing file or a malformed Manifest line fails the upgrade
// in the back-end, and the release installed before stays whole.
TEST_F(GuardTest, TheRealBackEndKeepsTheInstalledProductOfADamagedUpgrade) {
    SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
    const std::vector<std::pair<const char*, std::function<void(medium::Host&)>>> cases = {
        {"a missing file",
         [](medium::Host& host) { host.box().remove_tree_path("product/share/agent.defaults"); }},
        {"a malformed line",
         [](medium::Host& host) {
             host.box().write_tree_file(
                 "Manifest", sandbox::read_file(host.tree() + "/Manifest") + "product/x /y\n");
         }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        medium::Host host;
        host.box().supported_host();
        host.box().write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
        auto installed = host.installer({"-i"});
        ASSERT_EQ(0, installed.status) << installed.out << installed.err;
        const std::string marker = host.read(medium::kMarker);
        const std::string defaults = host.read("/usr/share/tembrel-frt-agent/agent.defaults");
        ASSERT_NE("", defaults);

        damage(host);
        auto failed = host.installer({"-i"});
        EXPECT_EQ(1, failed.status);
        EXPECT_EQ(kBackEndFailed, failed.err);
        EXPECT_EQ(marker, host.read(medium::kMarker));
        EXPECT_EQ(defaults, host.read("/usr/share/tembrel-frt-agent/agent.defaults"));
        EXPECT_TRUE(host.exists("/usr/share/tembrel-frt-agent/bin/frt-agent"));
        const std::string log = host.read(medium::kLog);
        const std::string last = log.substr(log.rfind(" Installer started.\n"));
        EXPECT_EQ(std::string::npos, last.find("--verify")) << last;
        EXPECT_TRUE(in_order(last, {"--skip-sections config", " -i Manifest 2>&1 ",
                                    ": Error: " + kBackEndFailed, ": Exiting with code 1\n"}));
    }
}

// A log path close to the limit that the upgrade's first back-end line cannot take: the
// screens stop with the error before pm.sh runs.
TEST_F(GuardTest, InScreenModeACommandLineTooLongStopsTheRunBeforePmSh) {
    box().supported_host();
    packages_to_install(box());
    box().install_marker("release 6.9.1\n");
    const size_t length =
        4095 - backend_line("-e --skip-sections config " + kInstalled, false, "").size() + 1;
    std::string log = box().dir() + "/logs";
    while (log.size() + 201 < length) {
        log += "/" + std::string(200, 'd');
    }
    ASSERT_EQ(0, system(("mkdir -p '" + log + "'").c_str()));
    log += "/" + std::string(length - log.size() - 1, 'f');
    Screen screen(box(), {"--log-path", log}, 100, 30);
    at(screen, kWelcome, {"Enter"});
    at(screen, kActions, {"Enter"});
    at(screen, "Sample licence text.", {"BTab", "Enter"});
    ASSERT_TRUE(screen.wait_for("4095 characters and cannot be run")) << screen.capture();
    EXPECT_NE(std::string::npos, screen.capture().find("┤ Error ├"));
    screen.keys({"Enter"});
    EXPECT_EQ(1, screen.wait_exit());
    EXPECT_TRUE(box().calls("pm.sh").empty());
    EXPECT_TRUE(box().calls("installer-cli").empty());
    EXPECT_TRUE(box().marker_present());
}

}  // namespace
