// The signed release, made by dist.cmake as the dist target makes it but with the tests' own
// installer and key (build/tools/install-testkey, build/test-release-key): it verifies by hand
// and by its installer; every kind of tampering is refused by --check, by the .run and by the
// role's module, with its reason, before anything runs or changes on the sandboxed host; an
// unsigned one says so, but a signed one stripped of its signature is refused; the .run
// installs, hands back the installer's status and leaves no directory behind, also after
// SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "e2e/medium_fixtures.h"
#include "exec/shell_quote.h"
#include "release/release_fixtures.h"
#include "support/screen_texts.h"

namespace {

using medium::contains;
using medium::Host;
using sandbox::command_output;
using sandbox::read_file;

using release::kName;
using release::run_here;

const std::string kKeyDir = TEST_RELEASE_KEY_DIR;

std::string public_key() {
    return sandbox::line_with(read_file(kKeyDir + "/test.pub"), "RW");
}

// The key's id as the installer shows it: 16 hex digits. minisign's comment drops leading
// zeros, so one key in sixteen would otherwise differ.
std::string key_id(const std::string& pub_file) {
    const std::string first = read_file(pub_file);
    const size_t at = first.find("public key ");
    if (at == std::string::npos) {
        return "";
    }
    const std::string digits = first.substr(at + 11, first.find('\n', at) - (at + 11));
    return std::string(16 - std::min<size_t>(16, digits.size()), '0') + digits;
}

// Packs this build into `dir` as the dist target does; signed by the tests' key with the
// tests' installer inside, or unsigned with the built one.
void pack(const std::string& dir, bool signed_release) {
    std::string cmd = shell_quote(CMAKE_COMMAND) + " -DBUILD_DIR=" + shell_quote(BUILD_DIR) +
                      " -DSOURCE_DIR=" + shell_quote(SOURCE_DIR) + " -DNAME=" + kName +
                      " -DSTAGE=" + shell_quote(dir + "/stage") +
                      " -DOUTPUT_DIR=" + shell_quote(dir);
    if (signed_release) {
        cmd += " -DSIGNING_KEY=" + shell_quote(kKeyDir + "/test.key") +
               " -DPUBLIC_KEY=" + public_key() + " -DMINISIGN=" + shell_quote(MINISIGN) +
               " -DINSTALLER=" + shell_quote(TEST_INSTALLER) + " -DSTRIP=" + shell_quote(STRIP);
    }
    cmd += " -P " + shell_quote(std::string(SOURCE_DIR) + "/cmake/dist.cmake");
    run_here("env -u RELEASE_SIGNING_KEY " + cmd);
}

// The releases of this process, made once: signed, unsigned, and a key the installer does
// not trust.
class Releases {
  public:
    Releases() {
        char tmpl[] = "/tmp/release-test.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = tmpl;
        pack(dir_ + "/signed", true);
        pack(dir_ + "/unsigned", false);
        run_here(shell_quote(MINISIGN) + " -G -W -p " + shell_quote(dir_ + "/other.pub") + " -s " +
                 shell_quote(dir_ + "/other.key") + " >/dev/null");
    }
    ~Releases() { (void)system(("rm -rf " + shell_quote(dir_)).c_str()); }
    std::string signed_dir() const { return dir_ + "/signed"; }
    std::string unsigned_dir() const { return dir_ + "/unsigned"; }
    std::string other_key() const { return dir_ + "/other.key"; }
    std::string other_pub() const { return dir_ + "/other.pub"; }

  private:
    std::string dir_;
};

const Releases& releases() {
    static const Releases made;
    return made;
}

class ReleaseTest : public medium::SupportedHostTest {
  protected:
    void SetUp() override {
        SupportedHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        tmp_ = host_->box().dir() + "/tmp";
        run_here("mkdir -p " + shell_quote(tmp_));
    }

    // `tarball` unpacked into the sandbox's directory `where`; the tree's top.
    std::string unpack(const std::string& tarball, const std::string& where) const {
        const std::string dir = host_->box().dir() + "/" + where;
        run_here("rm -rf " + shell_quote(dir) + " && mkdir -p " + shell_quote(dir) +
                 " && tar -xzf " + shell_quote(tarball) + " -C " + shell_quote(dir));
        return dir + "/" + kName;
    }

    // The .run of the tree under `top`, packed as dist packs it (for a tree changed after).
    std::string repack(const std::string& top) const {
        return release::pack_run(top, top.substr(0, top.rfind('/')) + "/repacked.run");
    }

    sandbox::RunResult run_file(const std::string& run, const std::vector<std::string>& args) {
        std::vector<std::string> command = {"/bin/sh", run};
        command.insert(command.end(), args.begin(), args.end());
        return host_->run(command, {{"TMPDIR", tmp_}});
    }

    // What the .run left in its TMPDIR.
    std::string left_in_tmp() const { return command_output("ls -A " + shell_quote(tmp_)); }

    // Nothing of an installation happened on the host: no record, no log, no tool asked.
    void expect_host_untouched() const {
        EXPECT_FALSE(host_->exists(medium::kMarker));
        EXPECT_FALSE(contains(host_->box().log(), "Installer started")) << host_->box().log();
        EXPECT_TRUE(host_->box().calls().empty());
        EXPECT_EQ("", left_in_tmp());
    }

    std::string tmp_;
};

TEST_F(ReleaseTest, ASignedReleaseVerifiesByHandByCheckAndByTheRun) {
    const std::string dir = releases().signed_dir();
    const std::string pub = kKeyDir + "/test.pub";
    run_here("cd " + shell_quote(dir) + " && sha256sum -c SHA256SUMS && " + shell_quote(MINISIGN) +
             " -Vm SHA256SUMS -p " + shell_quote(pub));
    EXPECT_EQ(2u, sandbox::count(read_file(dir + "/SHA256SUMS"), "\n"));
    // The .run carries the tarball itself.
    run_here("cd " + shell_quote(dir) +
             " && tail -n +\"$(sed -n \"s/^payload_line='\\(.*\\)'/\\1/p\" " + kName + ".run)\" " +
             kName + ".run | cmp - " + kName + ".tar.gz");

    // Signed twice, the same bytes: the signatures carry no time.
    pack(host_->box().dir() + "/again", true);
    for (const std::string& file : {kName + ".tar.gz", kName + ".run", std::string("SHA256SUMS"),
                                    std::string("SHA256SUMS.minisig")}) {
        run_here("cmp " + shell_quote(dir + "/" + file) + " " +
                 shell_quote(host_->box().dir() + "/again/" + file));
    }

    const std::string top = unpack(dir + "/" + kName + ".tar.gz", "signed");
    run_here("cd " + shell_quote(top) +
             " && sha256sum -c --strict --quiet share/release/files.sha256 && " +
             shell_quote(MINISIGN) + " -Vm share/release/files.sha256 -p " + shell_quote(pub));
    const size_t files = sandbox::count(read_file(top + "/share/release/files.sha256"), "\n");
    const std::string signed_by =
        "signed by " + key_id(pub) + ", " + std::to_string(files) + " files as listed";

    auto check = host_->run({top + "/bin/install", "--check"});
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "\nok medium: " + signed_by + "; release " +
                                        sandbox::kTreeRelease +
                                        "; the Manifest and every file it names are there\n"))
        << check.out;
    auto verify = host_->run({top + "/bin/install", "--verify-release"});
    EXPECT_EQ(0, verify.status);
    EXPECT_EQ("ok medium: " + signed_by + "\n", verify.out);
    // The run's own log and result file, taken from the tree's top, are no strangers in it.
    for (int run = 0; run < 2; ++run) {
        auto own = host_->run(
            {top + "/bin/install", "--check", "--log-path=check.log", "--result-file=check.json"});
        EXPECT_TRUE(contains(own.out, "\nok medium: " + signed_by + ";")) << own.out;
    }
    EXPECT_TRUE(contains(read_file(top + "/check.log"), "Installer started"));
    EXPECT_EQ(1, host_->run({top + "/bin/install", "--check"}).status)
        << "another run's log is a stranger in the tree";

    auto run_check = run_file(dir + "/" + kName + ".run", {"--check"});
    EXPECT_EQ(0, run_check.status) << run_check.err;
    EXPECT_TRUE(contains(run_check.err, kName + ".run: ok medium: " + signed_by + "\n"))
        << run_check.err;
    auto listed = run_file(dir + "/" + kName + ".run", {"--list"});
    EXPECT_EQ(0, listed.status) << listed.err;
    EXPECT_TRUE(contains(listed.out, kName + "/share/release/files.sha256.minisig\n"));
    EXPECT_EQ("", left_in_tmp());
}

struct Tampering {
    const char* name;
    std::function<void(const std::string& top)> tamper;
    std::string reason;
    // The reason when the tree is unsigned, found by its own list (empty: the signature's case).
    std::string unsigned_reason;
};

// Each kind of tampering with a signed tree, and the reason the installer gives for it.
std::vector<Tampering> tamperings() {
    const std::string list = "share/release/files.sha256";
    // Writes the tree's list anew, as someone without the key would after changing a file (the
    // new list outside the tree, or it would list itself).
    const auto relist = [list](const std::string& top) {
        run_here("cd " + shell_quote(top) + " && find . -type f ! -path ./" + list + " ! -path ./" +
                 list +
                 ".minisig | LC_ALL=C sort | xargs sha256sum >../list.new && mv ../list.new " +
                 list);
    };
    return {
        {"ChangedFile",
         [](const std::string& top) {
             run_here("echo 'rm -rf /tmp/x' >>" + top + "/installer/pm.sh");
         },
         "installer/pm.sh differs from the signed list",
         "installer/pm.sh differs from the tree's list of its files"},
        {"AddedFile",
         [](const std::string& top) { run_here("echo x >" + top + "/installer/zz-extra.sh"); },
         "installer/zz-extra.sh is not in the signed list",
         "installer/zz-extra.sh is not in the tree's list of its files"},
        {"RemovedFile",
         [](const std::string& top) { run_here("rm " + top + "/product/doc/README"); },
         "product/doc/README of the signed list is missing",
         "product/doc/README of the tree's list of its files is missing"},
        {"EditedList",
         [relist](const std::string& top) {
             run_here("echo changed >>" + top + "/LICENSE");
             relist(top);
         },
         "the signature of share/release/files.sha256 does not verify", ""},
        {"SignedByAnotherKey",
         [relist, list](const std::string& top) {
             run_here("echo changed >>" + top + "/LICENSE");
             relist(top);
             run_here(shell_quote(MINISIGN) + " -S -s " + shell_quote(releases().other_key()) +
                      " -m " + top + "/" + list + " -t " + kName + " >/dev/null");
         },
         "the list of files is signed by another key (" + key_id(releases().other_pub()) +
             "), not by " + key_id(kKeyDir + "/test.pub"),
         ""},
    };
}

TEST_F(ReleaseTest, EachTamperingIsRefusedByCheckAndByTheRunBeforeAnythingRuns) {
    const std::vector<Tampering> cases = tamperings();
    const std::string tarball = releases().signed_dir() + "/" + kName + ".tar.gz";
    for (const auto& tampering : cases) {
        SCOPED_TRACE(tampering.name);
        const std::string top = unpack(tarball, tampering.name);
        tampering.tamper(top);

        auto check = host_->run({top + "/bin/install", "--check"});
        EXPECT_EQ(1, check.status) << check.out << check.err;
        EXPECT_EQ("fail medium: " + tampering.reason + "\n", check.out);
        EXPECT_TRUE(contains(host_->box().log(), "Check: fail medium: " + tampering.reason + "\n"))
            << host_->box().log();
        EXPECT_FALSE(contains(host_->box().log(), "execCmd")) << host_->box().log();
        (void)system(("rm -f " + shell_quote(host_->upper(medium::kLog))).c_str());

        const std::string run = repack(top);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--", "-i"}, std::vector<std::string>{"--check"}}) {
            auto result = run_file(run, args);
            EXPECT_EQ(1, result.status) << result.out << result.err;
            EXPECT_TRUE(contains(
                result.err, run + ": fail medium: " + tampering.reason + "; nothing was started\n"))
                << result.err;
            expect_host_untouched();
        }
    }

    // A .run cut short, or with a byte of its release changed.
    const std::string good = releases().signed_dir() + "/" + kName + ".run";
    const std::string dir = host_->box().dir();
    run_here("head -c -1000 " + shell_quote(good) + " >" + dir + "/short.run");
    run_here("cp " + shell_quote(good) + " " + dir + "/flipped.run && printf 'Z' | dd of=" + dir +
             "/flipped.run bs=1 seek=$(($(wc -c <" + dir + "/flipped.run) - 5000)) conv=notrunc " +
             "2>/dev/null");
    const std::string bytes = std::to_string(std::stoul(command_output("wc -c <" + tarball)));
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"short", "the file is damaged: its release has " +
                           std::to_string(std::stoul(bytes) - 1000) + " bytes, not " + bytes +
                           " (truncated?); nothing was started\n"},
             {"flipped", "the file is damaged: its release's SHA-256 is "}}) {
        SCOPED_TRACE(name);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--", "-i"}, std::vector<std::string>{"--check"},
              std::vector<std::string>{"--list"}}) {
            auto result = run_file(dir + "/" + name + ".run", args);
            EXPECT_EQ(1, result.status) << result.err;
            EXPECT_TRUE(contains(result.err, dir + "/" + name + ".run: " + reason)) << result.err;
            EXPECT_EQ("", result.out);
            expect_host_untouched();
        }
    }
}

// The role's module, run on the host as Ansible runs it there, with each tampered release
// staged as its action plugin would have copied it: the release's own installer finds it
// (bin/install --verify-release), a signed one refused for its signature, an unsigned one
// failing its check against its own list.
TEST_F(ReleaseTest, EachTamperingIsRefusedByTheRolesModuleBeforeAnythingChanges) {
    const std::string module = std::string(SOURCE_DIR) +
                               "/deploy/ansible/roles/tembrel_frt_agent/library/" +
                               "tembrel_frt_agent.py";
    const std::string stage = host_->box().dir() + "/stage";
    const std::string staged = stage + "/" + kName + ".tar.gz";
    for (const bool signed_release : {true, false}) {
        const std::string tarball =
            (signed_release ? releases().signed_dir() : releases().unsigned_dir()) + "/" + kName +
            ".tar.gz";
        for (const auto& tampering : tamperings()) {
            if (!signed_release && tampering.unsigned_reason.empty()) {
                continue;
            }
            SCOPED_TRACE(std::string(tampering.name) + (signed_release ? ", signed" : ""));
            const std::string top = unpack(tarball, tampering.name);
            tampering.tamper(top);
            run_here("rm -rf " + shell_quote(stage) + " && mkdir " + shell_quote(stage) +
                     " && tar --format=gnu --sort=name --owner=0 --group=0 -C " +
                     shell_quote(top.substr(0, top.rfind('/'))) + " -czf " + shell_quote(staged) +
                     " " + kName);
            const std::string sha256 =
                command_output("sha256sum <" + shell_quote(staged)).substr(0, 64);
            const std::string args = host_->box().dir() + "/module-args.json";
            medium::write_file(args, "{\"ANSIBLE_MODULE_ARGS\": {\"tarball\": \"" + staged +
                                         "\", \"sha256\": \"" + sha256 + "\", \"stage_dir\": \"" +
                                         stage + "\", \"wait_timeout\": 5}}\n");

            // The module refuses with `msg`, reports no change, and nothing of the release ran
            // but its check of itself.
            const std::string msg =
                signed_release ? "\"msg\": \"" + tampering.reason + "\""
                               : "\"msg\": \"the release unpacked from " + kName +
                                     ".tar.gz fails its check: " + tampering.unsigned_reason + "\"";
            const auto expect_refused = [&]() {
                auto result = host_->run({"/usr/bin/python3", module, args});
                EXPECT_EQ(1, result.status) << result.out << result.err;
                EXPECT_TRUE(contains(result.out, "\"failed\": true")) << result.out;
                EXPECT_TRUE(contains(result.out, "\"changed\": false")) << result.out;
                EXPECT_TRUE(contains(result.out, msg)) << result.out;
                EXPECT_FALSE(host_->exists(medium::kMarker));
                for (const auto& file : medium::kProductFiles) {
                    EXPECT_FALSE(host_->exists(file.destination)) << file.destination;
                }
                EXPECT_TRUE(host_->box().calls().empty());
                EXPECT_FALSE(contains(host_->box().log(), "Installer started"))
                    << host_->box().log();
            };
            expect_refused();
            // Not staged either: the stage holds the tarball alone.
            EXPECT_EQ(kName + ".tar.gz\n", command_output("ls -A " + shell_quote(stage)));

            // Staged already (by a module that checked nothing): the staged tree is checked
            // as a new one, and refused the same.
            run_here("cp -a " + shell_quote(top) + " " + shell_quote(stage + "/"));
            expect_refused();
        }
    }
}

TEST_F(ReleaseTest, AnUnsignedReleaseSaysSo) {
    const std::string dir = releases().unsigned_dir();
    EXPECT_EQ(2u, sandbox::count(read_file(dir + "/SHA256SUMS"), "\n"));
    EXPECT_FALSE(medium::mode_of(dir + "/SHA256SUMS.minisig") >= 0);
    const std::string top = unpack(dir + "/" + kName + ".tar.gz", "unsigned");
    EXPECT_TRUE(medium::mode_of(top + "/share/release/files.sha256") >= 0);
    auto check = host_->run({top + "/bin/install", "--check"});
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "\nwarn medium: unsigned; release " + sandbox::kTreeRelease))
        << check.out;
    auto run_check = run_file(dir + "/" + kName + ".run", {"--check"});
    EXPECT_EQ(0, run_check.status) << run_check.err;
    EXPECT_TRUE(contains(run_check.err, kName + ".run: warn medium: unsigned\n")) << run_check.err;
    auto verify = host_->run({top + "/bin/install", "--verify-release"});
    EXPECT_EQ(0, verify.status);
    EXPECT_EQ("warn medium: unsigned\n", verify.out);
}

// An unsigned tree changed after it was listed: its own list finds that, so --verify-release
// and the .run refuse it (the list vouches for nobody; without a list there is nothing to
// find).
TEST_F(ReleaseTest, AnUnsignedTreeThatDiffersFromItsListIsRefusedByVerifyReleaseAndTheRun) {
    const std::string tarball = releases().unsigned_dir() + "/" + kName + ".tar.gz";
    for (const auto& tampering : tamperings()) {
        if (tampering.unsigned_reason.empty()) {
            continue;
        }
        SCOPED_TRACE(tampering.name);
        const std::string top = unpack(tarball, tampering.name);
        tampering.tamper(top);
        auto verify = host_->run({top + "/bin/install", "--verify-release"});
        EXPECT_EQ(1, verify.status);
        EXPECT_EQ("fail medium: " + tampering.unsigned_reason + "\n", verify.out);
        const std::string run = repack(top);
        auto result = run_file(run, {"--", "-i"});
        EXPECT_EQ(1, result.status) << result.out << result.err;
        EXPECT_TRUE(contains(result.err, run + ": fail medium: " + tampering.unsigned_reason +
                                             "; nothing was started\n"))
            << result.err;
        expect_host_untouched();
    }
    const std::string bare = unpack(tarball, "bare");
    run_here("rm " + shell_quote(bare + "/share/release/files.sha256") + " && echo x >>" +
             shell_quote(bare + "/LICENSE"));
    auto verify = host_->run({bare + "/bin/install", "--verify-release"});
    EXPECT_EQ(0, verify.status);
    EXPECT_EQ("warn medium: unsigned\n", verify.out);
}

// A signed tree with a file changed, its list written anew and its signature taken away: to
// the installer that trusts the key it is not signed by that key, so --verify-release, --check
// and the .run refuse it before anything of it runs.
TEST_F(ReleaseTest, ATreeWhoseSignatureWasTakenAwayIsRefused) {
    const std::string top = unpack(releases().signed_dir() + "/" + kName + ".tar.gz", "bare");
    const std::string list = "share/release/files.sha256";
    run_here("cd " + shell_quote(top) + " && echo 'touch /etc/pwned' >>installer/pm.sh && rm " +
             list + ".minisig && find . -type f ! -path ./" + list +
             " | LC_ALL=C sort | xargs sha256sum >../list.new && mv ../list.new " + list);
    const std::string reason =
        "share/release/files.sha256.minisig is missing: this installer "
        "trusts only a list of files signed by " +
        key_id(kKeyDir + "/test.pub");
    auto verify = host_->run({top + "/bin/install", "--verify-release"});
    EXPECT_EQ(1, verify.status);
    EXPECT_EQ("fail medium: " + reason + "\n", verify.out);
    auto check = host_->run({top + "/bin/install", "--check"});
    EXPECT_EQ(1, check.status) << check.out << check.err;
    EXPECT_EQ("fail medium: " + reason + "\n", check.out);
    (void)system(("rm -f " + shell_quote(host_->upper(medium::kLog))).c_str());
    auto run = run_file(repack(top), {"--", "-i"});
    EXPECT_EQ(1, run.status) << run.out << run.err;
    EXPECT_TRUE(
        contains(run.err, "/repacked.run: fail medium: " + reason + "; nothing was started\n"))
        << run.err;
    expect_host_untouched();
}

TEST_F(ReleaseTest, TheRunInstallsAndHandsBackTheInstallersStatus) {
    const std::string run = releases().signed_dir() + "/" + kName + ".run";
    // Relative paths for the installer are taken from where the .run was started (the tree is
    // gone when it ends).
    auto result = run_file(run, {"--", "-i", "--result-file=result.json", "--log-path", "run.log"});
    ASSERT_EQ(0, result.status) << result.out << result.err;
    EXPECT_TRUE(contains(read_file(host_->tree() + "/result.json"), "\"exit_status\": 0"))
        << read_file(host_->tree() + "/result.json");
    EXPECT_TRUE(contains(read_file(host_->tree() + "/run.log"), "Installer started"));
    EXPECT_TRUE(contains(result.out, "successfully completed installing")) << result.out;
    EXPECT_EQ("", result.err);
    for (const auto& file : medium::kProductFiles) {
        EXPECT_EQ(file.mode, medium::mode_of(host_->upper(file.destination))) << file.destination;
    }
    EXPECT_TRUE(contains(host_->read(medium::kMarker), "release " + sandbox::kTreeRelease + "\n"));
    EXPECT_EQ("", left_in_tmp());

    // The installer's own refusals come back as they are.
    result = run_file(run, {"--", "--no-such-option"});
    EXPECT_EQ(2, result.status) << result.err;
    EXPECT_TRUE(contains(result.err, "bad argument --no-such-option")) << result.err;
    EXPECT_EQ("", left_in_tmp());
    result = run_file(run, {"--", "-i", "-r"});
    EXPECT_EQ(2, result.status) << result.err;
    EXPECT_EQ("", left_in_tmp());

    // The wrapper's own options.
    result = run_file(run, {"-i"});
    EXPECT_EQ(2, result.status);
    EXPECT_TRUE(contains(result.err, "unknown option -i (the installer's options follow --)"));
    result = run_file(run, {"--help"});
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(contains(result.out, "Usage: sh " + run + " [OPTION]\n"));
    const std::string target = host_->box().dir() + "/unpacked";
    result = run_file(run, {"--target", target});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_TRUE(medium::mode_of(target + "/bin/install") >= 0);
    result = run_file(run, {"--target", target});
    EXPECT_EQ(2, result.status) << "an existing directory is never unpacked into";
    EXPECT_EQ("", left_in_tmp());
}

TEST_F(ReleaseTest, TheRunGivesTheInstallerTheTerminalAndCleansUpAfterSigterm) {
    const std::string run = releases().signed_dir() + "/" + kName + ".run";
    {
        // The screens, in a terminal: the installer reads its keys from it.
        sandbox::RunOptions options = host_->options({{"TMPDIR", tmp_}});
        options.name = "screen";
        sandbox::Screen screen(host_->box(), {"/bin/sh", run}, 80, 24, options);
        sandbox::at(screen, screen_texts::kWelcome, {"Tab", "Enter"});
        EXPECT_NE("", left_in_tmp());
        sandbox::at(screen, screen_texts::kConfirm, {"Tab", "Enter"});  // " Yes "
        // Generous: on a loaded machine the sandbox's mount namespace takes long to go.
        EXPECT_EQ(10, screen.wait_exit(std::chrono::seconds(120)));
        EXPECT_EQ("", left_in_tmp());
    }

    // A service manager or a hung-up terminal signals the whole process group: the installer
    // ends as it would on its own, the .run hands back its status and removes its directory.
    const std::string dir = host_->box().dir();
    host_->box().script("rpm",
                        "touch \"$FIXTURE_DIR/held\"; i=0; while [ $i -lt 6000 ]; do sleep 0.05; "
                        "i=$((i + 1)); done\n",
                        1);
    sandbox::RunOptions options = host_->options({{"TMPDIR", tmp_}});
    const std::string cmd = "exec " +
                            host_->box().shell_command({"/bin/sh", run, "--", "-i"}, options) +
                            " >" + shell_quote(dir + "/term.out") + " 2>&1";
    const pid_t child = fork();
    if (child == 0) {
        (void)setpgid(0, 0);
        (void)chdir(options.cwd.c_str());
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    (void)setpgid(child, child);
    const auto deadline = std::chrono::steady_clock::now() + sandbox::kPatience;
    while (medium::mode_of(dir + "/held") < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(medium::mode_of(dir + "/held") >= 0) << read_file(dir + "/term.out");
    EXPECT_NE("", left_in_tmp());
    (void)kill(-child, SIGTERM);
    int status = 0;
    (void)waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << read_file(dir + "/term.out");
    EXPECT_EQ(128 + SIGTERM, WEXITSTATUS(status)) << read_file(dir + "/term.out");
    EXPECT_EQ("", left_in_tmp());
    EXPECT_TRUE(contains(host_->box().log(), "Exiting on signal 15")) << host_->box().log();
    EXPECT_FALSE(host_->exists(medium::kMarker));
}

}  // namespace
