// The guard before anything changes: a tree with a missing file or a malformed Manifest line,
// checked by the back-end's --verify, ends the run through Error with the back-end's reason
// before pm.sh and before any back-end job that changes something; an installed product stays
// as it was. With the fixture medium and the real one, unattended and in screen mode; and a
// log path that one of the run's command lines cannot take, in screen mode.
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

const std::string kDamaged =
    "The installation tree is incomplete or damaged, so nothing has been changed. Unpack the "
    "release again and start the installation again.\n";

struct Damage {
    const char* name;
    std::function<void(Sandbox&)> apply;
    std::string reason;  // the back-end's line; {tree} stands for the installation tree
};

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all = {
        {"a missing file", [](Sandbox& box) { box.remove_tree_path("product/agent"); },
         "installer-cli: error: Manifest, line 6: product/agent is not a file of the installation "
         "tree {tree}"},
        {"a malformed line",
         [](Sandbox& box) {
             box.write_tree_file("Manifest", sandbox::kTreeManifest + "product/agent /x\n");
         },
         "installer-cli: error: Manifest, line 8: malformed entry (expected SOURCE DESTINATION "
         "MODE): product/agent /x"},
    };
    return all;
}

// `text` with the sandbox's installation tree for {tree}.
std::string in_tree(std::string text, const Sandbox& box) {
    if (const size_t at = text.find("{tree}"); at != std::string::npos) {
        text.replace(at, 6, box.tree());
    }
    return text;
}

class GuardTest : public sandbox::SandboxTest {};

TEST_F(GuardTest, ADamagedTreeEndsTheRunBeforePmShAndTheBackEnd) {
    const std::string marker = "release 6.9.1\n[program]\n";
    for (const auto& damage : damages()) {
        for (bool upgrade : {false, true}) {
            SCOPED_TRACE(std::string(damage.name) + (upgrade ? ", upgrade" : ", install"));
            Sandbox& box = renew_box();
            box.supported_host();
            packages_to_install(box);
            if (upgrade) {
                box.install_marker(marker);
            }
            damage.apply(box);
            auto result = box.run({"-i", "--result-file", box.dir() + "/result.json"});
            EXPECT_EQ(1, result.status);
            const std::string reason = in_tree(damage.reason, box);
            EXPECT_EQ(kDamaged + reason + "\n", result.err);
            EXPECT_EQ(kWaitInstall.substr(0, 17), result.out.substr(0, 17));
            // The gate's queries and the check of the tree ran; nothing after them.
            std::vector<std::string> calls = gate_calls();
            calls.push_back(verify_call());
            EXPECT_EQ(calls, box.calls());
            EXPECT_EQ(
                upgrade ? marker : "",
                sandbox::read_file(box.dir() + "/usr-share/upper/tembrel-frt-agent/Manifest"));
            EXPECT_TRUE(in_order(
                box.log(), {": execCmd: ./installer-cli --verify Manifest 2>&1 [1]\n",
                            ": Error: " + kDamaged + reason + "\n",
                            ": Run ended: refused, exit status 1;", ": Exiting with code 1\n"}));
            EXPECT_EQ(quoted("refused"), result_fields(box.dir() + "/result.json")["outcome"]);
        }
    }
}

TEST_F(GuardTest, InScreenModeTheErrorDialogGivesTheBackEndsReason) {
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        Sandbox& box = renew_box();
        box.supported_host();
        packages_to_install(box);
        box.install_marker("release 6.9.1\n");
        damage.apply(box);
        Screen screen(box, {}, 100, 30);
        at(screen, kWelcome, {"Enter"});
        at(screen, kActions, {"Enter"});
        at(screen, "Sample licence text.", {"BTab", "Enter"});
        ASSERT_TRUE(screen.wait_for("incomplete or damaged")) << screen.capture();
        const std::string shot = screen.capture();
        EXPECT_NE(std::string::npos, shot.find("┤ Error ├")) << shot;
        EXPECT_NE(std::string::npos, shot.find("installer-cli: error: Manifest, line ")) << shot;
        screen.keys({"Enter"});  // " Exit "
        EXPECT_EQ(1, screen.wait_exit());
        EXPECT_TRUE(box.calls("pm.sh").empty());
        EXPECT_TRUE(backend_runs(box).empty());
        EXPECT_EQ("release 6.9.1\n",
                  sandbox::read_file(box.dir() + "/usr-share/upper/tembrel-frt-agent/Manifest"));
    }
}

// The real medium: the back-end's own check refuses the damaged tree of an upgrade, and the
// installed release stays whole.
TEST_F(GuardTest, TheRealBackEndsCheckKeepsTheInstalledProduct) {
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
        auto refused = host.installer({"-i"});
        EXPECT_EQ(1, refused.status);
        EXPECT_TRUE(in_order(refused.err, {kDamaged, "installer-cli: error: "})) << refused.err;
        EXPECT_EQ(marker, host.read(medium::kMarker));
        EXPECT_EQ(defaults, host.read("/usr/share/tembrel-frt-agent/agent.defaults"));
        EXPECT_TRUE(host.exists("/usr/share/tembrel-frt-agent/bin/frt-agent"));
        const std::string log = host.read(medium::kLog);
        const std::string last = log.substr(log.rfind(" Installer started.\n"));
        EXPECT_EQ(std::string::npos, last.find("pm.sh")) << last;
        EXPECT_EQ(std::string::npos, last.find("--skip-sections")) << last;
        EXPECT_TRUE(in_order(last, {": Error: " + kDamaged, ": Run ended: refused"}));
    }
}

// A log path close to the limit that the upgrade's first back-end line cannot take: the
// screens stop with the error before pm.sh runs.
TEST_F(GuardTest, InScreenModeACommandLineTooLongStopsTheRunBeforePmSh) {
    box().supported_host();
    packages_to_install(box());
    box().install_marker("release 6.9.1\n");
    const size_t length =
        4095 - backend_line("-e --skip-sections config " + kInstalled, false, "''").size() + 1;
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
