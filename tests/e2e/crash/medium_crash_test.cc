// Crash consistency: the back-end, or the installer above it, killed with SIGKILL at every
// crash point of an installation, of an upgrade with an edited configuration, and of a
// removal; then the back-end's recovery alone (installer-cli --recover, for some points while
// another process holds the state lock for a moment), and the installer run again (for some
// points, killed once more during that run's recovery, and run once more). After each: the
// product complete at exactly one release or not there at all, the edited configuration kept,
// the marker in agreement with the files, no temporary file and no journal left, and no run
// that said 0 for a job not done. A back-end whose installer was killed puts the host at one
// complete release (or none) on its own before it ends.
//
// The points are those of the test build of the back-end (tools/installer-cli-crashpoints):
// every change it makes to the host, and once inside each file copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "backend/paths.h"
#include "base/lock_file.h"
#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

const std::string kCrashBackend = std::string(TOOLS_DIR) + "/installer-cli-crashpoints";
const std::string kEdited = "# edited by the administrator\nlisten_port = 9443\n";

struct Release {
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> files;  // destination, content
};

enum class Scenario { Install, Upgrade, Remove, Reinstall };
enum class Victim { Backend, Installer };

// Each scenario's points are shared out among this many tests, each of a length well within
// its time limit on a loaded machine: shard k takes every kShards-th point from the k-th.
constexpr int kShards = 8;

struct Param {
    Scenario scenario;
    Victim victim;
    int shard = 0;
};

std::string name_of(const Param& p) {
    const char* s = p.scenario == Scenario::Install     ? "Install"
                    : p.scenario == Scenario::Upgrade   ? "Upgrade"
                    : p.scenario == Scenario::Reinstall ? "Reinstall"
                                                        : "Remove";
    return std::string(s) + (p.victim == Victim::Backend ? "KillBackend" : "KillInstaller") + "_" +
           std::to_string(p.shard + 1) + "of" + std::to_string(kShards);
}

// Every scenario and victim, each in its kShards shards.
std::vector<Param> all_params() {
    const std::vector<Param> kinds = {
        {Scenario::Install, Victim::Backend},  {Scenario::Install, Victim::Installer},
        {Scenario::Upgrade, Victim::Backend},  {Scenario::Upgrade, Victim::Installer},
        {Scenario::Remove, Victim::Backend},   {Scenario::Remove, Victim::Installer},
        {Scenario::Reinstall, Victim::Backend}};
    std::vector<Param> all;
    for (const Param& kind : kinds) {
        for (int shard = 0; shard < kShards; ++shard) {
            all.push_back({kind.scenario, kind.victim, shard});
        }
    }
    return all;
}

class CrashTest : public sandbox::SandboxTest, public testing::WithParamInterface<Param> {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        SANDBOX_REQUIRE_TOOL("dpkg-query", "pm.sh asks dpkg here");
    }

    // A host with the test build of the back-end, as the scenario finds it.
    void make_host() {
        host_ = std::make_unique<Host>();
        auto& box = host_->box();
        box.supported_host();
        box.write_tree_file("installer/packages/frt", "m coreutils coreutils\n");
        ASSERT_EQ(0,
                  system(("cp " + kCrashBackend + " " + host_->tree() + "/installer-cli").c_str()));
        count_ = box.dir() + "/crash.count";
        release1_ = release();
        if (GetParam().scenario == Scenario::Install) {
            return;
        }
        ASSERT_EQ(0, host_->cli({"-i", "Manifest"}).status);
        host_->write(kConfig, kEdited);
        if (GetParam().scenario == Scenario::Upgrade) {
            // The next release: other defaults and documentation, one file more, and its name.
            std::string manifest = sandbox::read_file(host_->tree() + "/Manifest");
            const size_t at = manifest.find("\nrelease ");
            manifest.replace(at, manifest.find('\n', at + 1) - at, "\nrelease 7.0.0.1");
            manifest += "\n[extra]\nproduct/share/extra /usr/share/tembrel-frt-agent/extra 0644\n";
            box.write_tree_file("Manifest", manifest);
            box.write_tree_file("product/share/agent.defaults", "listen_port = 8443\n");
            box.write_tree_file("product/doc/README", "The second release.\n");
            box.write_tree_file("product/share/extra", "new in the second release\n");
        }
        release2_ = release();
    }

    Release release() const {
        Release r;
        r.manifest = sandbox::read_file(host_->tree() + "/Manifest");
        for (const auto& f : kProductFiles) {
            r.files.emplace_back(f.destination, sandbox::read_file(host_->tree() + "/" + f.source));
        }
        if (contains(r.manifest, "/extra ")) {
            r.files.emplace_back("/usr/share/tembrel-frt-agent/extra",
                                 sandbox::read_file(host_->tree() + "/product/share/extra"));
        }
        return r;
    }

    // The job: the installer's run, or for a re-installation the back-end's own -i of the
    // installed release, which replaces every file.
    sandbox::RunResult installer(const std::map<std::string, std::string>& env) const {
        if (GetParam().scenario == Scenario::Reinstall) {
            return host_->run({host_->tree() + "/installer-cli", "-i", "Manifest"}, env);
        }
        const bool remove = GetParam().scenario == Scenario::Remove;
        return host_->run({host_->tree() + "/bin/install", remove ? "-r" : "-i"}, env);
    }

    std::map<std::string, std::string> crash_env(long at) const {
        std::map<std::string, std::string> env = {{"INSTALLER_CLI_CRASH_COUNT", count_}};
        if (at > 0) {
            env["INSTALLER_CLI_CRASH_AT"] = std::to_string(at);
            if (GetParam().victim == Victim::Installer) {
                env["INSTALLER_CLI_CRASH_KILL"] = "installer";
            }
        }
        return env;
    }

    long points_passed() const {
        const std::string text = sandbox::read_file(count_);
        return text.empty() ? 0 : std::stol(text);
    }

    // A back-end left running by its killed installer finishes on its own; wait for it.
    void wait_for_orphan() const {
        const std::string text = sandbox::read_file(count_ + ".orphan");
        if (text.empty()) {
            return;
        }
        const std::string proc = "/proc/" + std::to_string(std::stol(text));
        struct stat st;
        ASSERT_TRUE(sandbox::eventually([&] { return stat(proc.c_str(), &st) != 0; },
                                        sandbox::kPatience, std::chrono::milliseconds(5)))
            << "the back-end did not finish";
        (void)unlink((count_ + ".orphan").c_str());
    }

    // 1 or 2: that release complete; 0: nothing of the product there; -1: neither (why).
    int state(std::string& why) const {
        if (!host_->leftovers().empty() || host_->exists(kJournal)) {
            why = "left over: " + host_->leftovers() + (host_->exists(kJournal) ? "journal" : "");
            return -1;
        }
        if (!host_->exists(kMarker)) {
            for (const auto* r : {&release1_, &release2_}) {
                for (const auto& [destination, content] : r->files) {
                    if (destination != kConfig && host_->exists(destination)) {
                        why = destination + " without the marker";
                        return -1;
                    }
                }
            }
            return 0;
        }
        const std::string marker = host_->read(kMarker);
        const int which = marker == release2_.manifest ? 2 : marker == release1_.manifest ? 1 : -1;
        if (which < 0) {
            why = "a marker of neither release";
            return -1;
        }
        const Release& r = which == 2 ? release2_ : release1_;
        for (const auto& [destination, content] : r.files) {
            if (destination != kConfig && host_->read(destination) != content) {
                why = destination + " is not the file of release " + std::to_string(which);
                return -1;
            }
        }
        for (const auto& f : kProductFiles) {
            if (mode_of(host_->upper(f.destination)) != f.mode) {
                why = f.destination + " has mode " +
                      std::to_string(mode_of(host_->upper(f.destination)));
                return -1;
            }
        }
        if (which == 1 && host_->exists("/usr/share/tembrel-frt-agent/extra")) {
            why = "a file of release 2 under release 1";
            return -1;
        }
        return which;
    }

    // What a completed job leaves: the release it installs, or nothing.
    int target() const {
        switch (GetParam().scenario) {
            case Scenario::Install:
                return 1;
            case Scenario::Upgrade:
                return 2;
            case Scenario::Reinstall:
                return 2;  // the same release as before: its files and marker are both's
            default:
                return 0;
        }
    }

    bool config_kept() const {
        switch (GetParam().scenario) {
            case Scenario::Install:
                return true;
            case Scenario::Upgrade:
            case Scenario::Reinstall:
                return host_->read(kConfig) == kEdited;
            default:
                // Removed: kept beside; put back by a rollback: in place.
                return host_->exists(kConfig) ? host_->read(kConfig) == kEdited
                                              : host_->read(kConfig + ".rpmsave") == kEdited;
        }
    }

    std::unique_ptr<Host> host_;
    std::string count_;
    Release release1_, release2_;
};

TEST_P(CrashTest, EveryKillIsRecoveredByTheNextRun) {
    // How many points the job passes when nothing kills it.
    make_host();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    auto clean = installer(crash_env(0));
    ASSERT_EQ(0, clean.status) << clean.out << clean.err;
    const long points = points_passed();
    std::string why;
    ASSERT_EQ(target(), state(why)) << why;
    ASSERT_GT(points, 10);

    int runs = 0, lost_products = 0, lost_configs = 0, false_successes = 0;
    auto check = [&](const sandbox::RunResult& result, const std::string& what) {
        ++runs;
        std::string reason;
        const int s = state(reason);
        if (result.status == 0 && s != target()) {
            ++false_successes;
            ADD_FAILURE() << what << ": exit 0 but the state is " << s << " " << reason;
        }
        if (s < 0 || (s == 0 && target() != 0)) {
            ++lost_products;
            ADD_FAILURE() << what << ": product state " << s << " " << reason << "\n"
                          << result.out << result.err << host_->box().log();
        }
        if (!config_kept()) {
            ++lost_configs;
            ADD_FAILURE() << what << ": the edited configuration is lost";
        }
    };
    const long stride = GetParam().victim == Victim::Backend ? 1 : 2;
    for (long at = 1 + stride * GetParam().shard; at <= points; at += stride * kShards) {
        make_host();
        const std::string what = "killed at point " + std::to_string(at);
        auto killed = installer(crash_env(at));
        wait_for_orphan();
        ++runs;
        std::string reason;
        if (killed.status == 0 && state(reason) != target()) {
            ++false_successes;
            ADD_FAILURE() << what << ": the killed run said 0";
        }
        if (GetParam().victim == Victim::Installer && state(reason) < 0) {
            ++lost_products;
            ADD_FAILURE() << what << ": the orphaned back-end left " << reason << "\n"
                          << host_->box().log();
        }
        if (at % 3 == 0 || GetParam().scenario == Scenario::Reinstall) {
            // Recovery alone, while another process holds the state lock until it waits.
            const std::string lock = base::lock_path("", base::kStateLockName);
            write_file(host_->box().dir() + "/hold.sh", until_cli_waits_for(lock));
            auto recovered = host_->sh(
                "if [ -f " + lock + " ]; then flock " + lock +
                    " sh $FIXTURE_DIR/hold.sh >/dev/null & "
                    "while [ ! -e $FIXTURE_DIR/held ]; do sleep 0.01; done; fi; "
                    "./installer-cli --recover; rc=$?; rm -f $FIXTURE_DIR/held; wait; exit $rc",
                crash_env(0));
            ++runs;
            const int s = state(reason);
            if (recovered.status != 0 || s < 0) {
                ++lost_products;
                ADD_FAILURE() << what << ", then --recover: " << recovered.status << " state " << s
                              << " " << reason << "\n"
                              << recovered.out;
            }
            if (!config_kept()) {
                ++lost_configs;
                ADD_FAILURE() << what << ", then --recover: the edited configuration is lost";
            }
        }
        if (at % 5 == 0 && killed.status != 0) {
            // The run after it is killed too, early in its recovery, and run once more.
            (void)unlink(count_.c_str());
            (void)installer(crash_env(3));
            wait_for_orphan();
            ++runs;
        }
        auto again = installer(crash_env(0));
        // A removal that the killed run finished leaves nothing to remove.
        if (GetParam().scenario == Scenario::Remove && again.status == 1 &&
            contains(again.err, "is not installed")) {
            again.status = 0;
        }
        check(again, what + ", then run again");
        EXPECT_EQ(0, again.status) << what << "\n" << again.out << again.err;
    }
    std::cout << "crash-consistency " << name_of(GetParam()) << ": " << points << " points, "
              << runs << " runs, " << lost_products << " lost products, " << lost_configs
              << " lost configs, " << false_successes << " false successes\n";
    RecordProperty("runs", runs);
    EXPECT_EQ(0, lost_products + lost_configs + false_successes);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CrashTest, testing::ValuesIn(all_params()),
                         [](const testing::TestParamInfo<Param>& param_info) {
                             return name_of(param_info.param);
                         });

}  // namespace
