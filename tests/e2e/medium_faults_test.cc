// The back-end against what an adversarial administrator does: a full TMPDIR, a broken new
// release tree, symbolic links where the product's directories belong, temporary files left
// by a killed run, a full destination file system, a power cut's worth of unflushed data, and
// two runs at once. Each case checks the host as a whole afterwards.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "backend/paths.h"
#include "base/lock_file.h"
#include "base/path_parts.h"
#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

const std::string kCli = "./installer-cli --verbose --progress --logfile=" + kLog;
const std::string kInstallCmd = kCli + " -i Manifest";
const std::string kUpgradeCmd =
    kCli + " -e --skip-sections config " + kMarker + " && " + kCli + " -i Manifest";
const std::string kRemoveCmd = kCli + " -e " + kMarker;

// Every file and directory of the product, with its mode, size and change time: the same
// listing twice means the same files (put back by rename, so with their old inodes).
const std::string kDump =
    "find /usr/share/tembrel-frt-agent /usr/share/doc/tembrel-frt-agent /etc/tembrel-frt-agent "
    "-type d -printf '%p %m\\n' -o -printf '%p %y %m %s %T@\\n' 2>/dev/null | LC_ALL=C sort";

class FaultsTest : public HostTest {
  protected:
    std::string state() const { return host_->sh(kDump).out; }
    // A fresh host with the product installed and its configuration edited (for each case).
    void install_and_edit() {
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0, host_->sh(kInstallCmd).status);
        host_->write(kConfig, "edited\n");
    }
    std::string tree_file(const std::string& rel) const {
        return sandbox::read_file(host_->tree() + "/" + rel);
    }
};

TEST_F(FaultsTest, AFullTmpdirChangesNothingForTheBackEndAndTheDiskCheck) {
    // A small tmpfs, full: where TMPDIR points on hosts with a separate /tmp.
    const std::string full =
        "d=$FIXTURE_DIR/fulltmp; mkdir -p $d && mount -t tmpfs -o size=64k tmpfs $d && "
        "{ dd if=/dev/zero of=$d/fill bs=4k 2>/dev/null; :; } && export TMPDIR=$d && ";
    auto result = host_->sh(full + "./installer/check_disk_space.sh; echo disk=$?; " + kInstallCmd +
                            " >/dev/null; echo install=$?");
    EXPECT_TRUE(contains(result.out, "disk=0\ninstall=0\n")) << result.out;
    ASSERT_TRUE(host_->exists(kMarker));
    for (const auto& file : kProductFiles) {
        EXPECT_EQ(tree_file(file.source), host_->read(file.destination)) << file.destination;
    }

    host_->box().write_tree_file("product/share/agent.defaults", "release 2\n");
    result = host_->sh(full + kUpgradeCmd + " >/dev/null; echo upgrade=$?");
    EXPECT_TRUE(contains(result.out, "upgrade=0\n")) << result.out;
    EXPECT_EQ("release 2\n", host_->read("/usr/share/tembrel-frt-agent/agent.defaults"));

    result = host_->sh(full + kRemoveCmd + " >/dev/null; echo remove=$?");
    EXPECT_TRUE(contains(result.out, "remove=0\n")) << result.out;
    EXPECT_EQ("", state());
    EXPECT_FALSE(host_->exists(kMarker));
}

// A broken new tree: each case a test of its own, since each installs, verifies and upgrades
// with the real back-end.
struct BrokenTreeCase {
    std::string name;
    std::string breakage;  // shell, in the tree, once
    std::string each_run;  // shell, in the tree, before each run
    std::string reason;
};
const std::vector<BrokenTreeCase> kBrokenTrees = {
    {"a missing file", "rm product/doc/README", ":",
     "product/doc/README is not a file of the installation tree "},
    {"a malformed line", "printf 'product/bin/frt-agent /usr/bin/x\\n' >>Manifest", ":",
     "malformed entry (expected SOURCE DESTINATION MODE): product/bin/frt-agent /usr/bin/x\n"},
    {"a source that is not a regular file", ":", "mount --bind /dev/null LICENSE",
     "LICENSE is not a file of the installation tree "},
};

class BrokenTreeTest : public FaultsTest, public testing::WithParamInterface<BrokenTreeCase> {};

TEST_P(BrokenTreeTest, IsRefusedByVerifyAndItsUpgradePutsTheOldReleaseBack) {
    const BrokenTreeCase& c = GetParam();
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(install_and_edit());
    const std::string before = state();
    const std::string marker = host_->read(kMarker);
    ASSERT_EQ(0, host_->sh(c.breakage).status);

    auto result = host_->sh(c.each_run + " && ./installer-cli --verify Manifest");
    EXPECT_EQ(1, result.status) << result.out;
    EXPECT_TRUE(contains(result.out, "installer-cli: error: Manifest, line ")) << result.out;
    EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
    EXPECT_EQ(before, state());

    result = host_->sh(c.each_run + " && " + kUpgradeCmd);
    EXPECT_EQ(1, result.status) << result.out;
    EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
    EXPECT_EQ(before, state());
    EXPECT_EQ(marker, host_->read(kMarker));
    EXPECT_EQ("edited\n", host_->read(kConfig));
    EXPECT_EQ("", host_->leftovers());
    EXPECT_FALSE(host_->exists(kJournal));
    EXPECT_TRUE(in_order(host_->box().log(),
                         {"installer-cli: the manifest has errors; the upgrade is undone: the "
                          "release before it is back in place\n"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenTreeTest, testing::ValuesIn(kBrokenTrees),
                         [](const testing::TestParamInfo<BrokenTreeCase>& param_info) {
                             return "Case" + std::to_string(param_info.index);
                         });

// A good tree passes, and --verify changes nothing on the way.
TEST_F(FaultsTest, AGoodTreePassesVerifyAndNothingChanges) {
    auto result = host_->cli({"--verify", "Manifest"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", state());
    EXPECT_EQ(2, host_->cli({"--verify"}).status);
}

TEST_F(FaultsTest, ATreeWithAListOfItsFilesInstallsOnlyWhatTheListNamesAndNeverAnEmptyRelease) {
    const std::string list = "share/release/files.sha256";
    const std::string make_list =
        "mkdir -p share/release && find . -type f ! -path './share/release/*' | LC_ALL=C sort | "
        "xargs sha256sum >" +
        list;
    struct Case {
        std::string name;
        std::string breakage;  // shell, in the tree
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"an empty Manifest", ": >Manifest",
         "installer-cli: error: the manifest Manifest names no file to install\n"},
        {"a Manifest of directories only", "grep -v '^[^-#[]' Manifest >M && mv M Manifest",
         "installer-cli: error: the manifest Manifest names no file to install\n"},
        {"a Manifest cut at a line boundary",
         make_list + " && head -n \"$(($(wc -l <Manifest) - 2))\" Manifest >M && cat M >Manifest",
         "installer-cli: error: the manifest Manifest is not the one that the tree's list of its "
         "files " +
             list + " names (changed or cut short)\n"},
        {"a file changed after the list was made",
         make_list + " && echo changed >>product/doc/README",
         "installer-cli: error: cannot install /usr/share/doc/tembrel-frt-agent/README: "
         "product/doc/README is not the "
         "file that the tree's list of its files " +
             list + " names\n"},
        {"a file the list does not name", make_list + " && sed -i '/doc.README/d' " + list,
         "product/doc/README is not in the tree's list of its files " + list + "\n"},
        {"a list that is not one", make_list + " && echo x >>" + list,
         "installer-cli: error: the tree's list of its files " + list + " cannot be used: line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_unique<Host>();
        const std::string tree = host_->tree();
        ASSERT_EQ(0, system(("cp -a " + tree + " " + tree + ".whole").c_str()));
        ASSERT_EQ(0, host_->sh(c.breakage).status);
        // Nothing installed on a fresh host; an upgrade to it puts the release before it back.
        auto result = host_->sh(kInstallCmd);
        EXPECT_EQ(1, result.status) << result.out;
        EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
        EXPECT_EQ("", state());
        EXPECT_FALSE(host_->exists(kMarker));
        ASSERT_EQ(0, system(("mv " + tree + " " + tree + ".broken && cp -a " + tree + ".whole " +
                             tree + " && cp -a " + tree + " " + tree + ".new")
                                .c_str()));
        ASSERT_EQ(0, host_->sh(kInstallCmd).status);
        const std::string before = state();
        ASSERT_EQ(0, system(("rm -rf " + tree + " && mv " + tree + ".broken " + tree).c_str()));
        result = host_->sh(kUpgradeCmd);
        EXPECT_EQ(1, result.status) << result.out;
        EXPECT_TRUE(contains(result.out, c.reason)) << result.out;
        EXPECT_EQ(before, state());
        EXPECT_FALSE(host_->exists(kJournal));
        EXPECT_EQ("", host_->leftovers());
    }
    // A tree as its list names it installs.
    host_ = std::make_unique<Host>();
    ASSERT_EQ(0, host_->sh(make_list).status);
    auto result = host_->sh(kInstallCmd);
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_TRUE(host_->exists(kMarker));
}

TEST_F(FaultsTest, ADirectoryDestinationThatIsASymbolicLinkIsRefusedAndNothingFollowsIt) {
    for (const std::string mode : {"0700", "1777"}) {
        SCOPED_TRACE(mode);
        host_ = std::make_unique<Host>();
        auto result = host_->sh("mkdir -m " + mode +
                                " /usr/share/tmb-target && ln -s /usr/share/tmb-target "
                                "/usr/share/doc/tembrel-frt-agent && " +
                                kInstallCmd);
        EXPECT_EQ(1, result.status) << result.out;
        EXPECT_TRUE(contains(result.out,
                             "installer-cli: error: /usr/share/doc/tembrel-frt-agent is a symbolic "
                             "link: a directory belongs there, and nothing is done through the "
                             "link\n"))
            << result.out;
        EXPECT_EQ(std::stoi(mode, nullptr, 8), mode_of(host_->upper("/usr/share/tmb-target")));
        EXPECT_EQ("", host_->sh("ls -A /usr/share/tmb-target").out);
        EXPECT_FALSE(host_->exists(kMarker));
        EXPECT_FALSE(host_->exists("/usr/share/tembrel-frt-agent"));
    }
}

TEST_F(FaultsTest, TemporaryFilesLeftByAKilledRunAreSweptAndTheRemovalEmptiesTheDirectories) {
    ASSERT_EQ(0, host_->sh(kInstallCmd).status);
    // As a killed copy leaves them, the earlier shell back-end's and this one's.
    for (const auto& dir : kProductDirs) {
        host_->write(dir + "/.installer-cli.Ab12Cd", "half a file");
        host_->write(dir + "/.installer-cli.new.99", "half a file");
    }
    auto result = host_->sh(kRemoveCmd);
    ASSERT_EQ(0, result.status) << result.out;
    for (const auto& dir : kProductDirs) {
        EXPECT_FALSE(host_->exists(dir)) << dir;
    }
    EXPECT_EQ("", host_->leftovers());
    EXPECT_TRUE(contains(host_->box().log(),
                         "/usr/share/tembrel-frt-agent/bin/.installer-cli."
                         "Ab12Cd, left over by an interrupted run\n"));
}

TEST_F(FaultsTest, APlaceThatCannotHoldTheProductIsNamedWithItsRealCause) {
    // The product's folder is a mount point: everything in it goes, the folder stays for the
    // file system mounted there, and the removal is complete.
    auto result = host_->sh(
        "mkdir /usr/share/tembrel-frt-agent && mount -t tmpfs tmpfs "
        "/usr/share/tembrel-frt-agent && " +
        kInstallCmd + " >/dev/null && ./bin/install -r; echo rc=$?; ls -A " +
        "/usr/share/tembrel-frt-agent; echo ==");
    EXPECT_TRUE(contains(result.out, "rc=0\n==\n")) << result.out << result.err;
    EXPECT_TRUE(contains(host_->box().log(),
                         "installer-cli: Keeping the directory "
                         "/usr/share/tembrel-frt-agent: a file system is "
                         "mounted on it\n"))
        << host_->box().log();
    EXPECT_FALSE(host_->exists(kMarker));
    EXPECT_FALSE(host_->exists(kConfig));

    // A destination on /proc is no disk that lacks space.
    host_ = std::make_unique<Host>();
    const std::string refusal =
        "installer-cli: error: /proc is on one of the kernel's file systems (such as /proc or "
        "/sys), not on a disk: nothing is installed there\n";
    result = host_->sh(
        "printf '[proc]\\nproduct/doc/README /proc/tmb-agent/README 0644\\n' >>Manifest; "
        "./installer-cli --disk-space Manifest; echo disk=$?; ./installer/check_disk_space.sh; "
        "echo check=$?; " +
        kInstallCmd + "; echo install=$?");
    EXPECT_TRUE(contains(result.out, refusal + "disk=1\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "Cannot tell the disk space needed: " + refusal + "check=1\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "install=1\n")) << result.out;
    EXPECT_EQ(3u, sandbox::count(result.out, refusal)) << result.out;
    EXPECT_FALSE(host_->exists(kMarker));
    EXPECT_EQ("", state());
}

// The text between "==NAME" and "==end" in `out`.
std::string part(const std::string& out, const std::string& name) {
    size_t from = out.find("==" + name + "\n");
    if (from == std::string::npos) {
        return "(no " + name + ")";
    }
    from += name.size() + 3;
    return out.substr(from, out.find("==end\n", from) - from);
}

TEST_F(FaultsTest, AFullDestinationFileSystemFailsTheJobAndLeavesTheHostAsItWas) {
    // /usr/share/doc on a small file system of its own, in the same run as the jobs.
    const std::string small = "mount -t tmpfs -o size=128k tmpfs /usr/share/doc && ";
    const std::string fill = "{ dd if=/dev/zero of=/usr/share/doc/fill bs=4k 2>/dev/null; :; }";
    auto dump = [](const std::string& name) {
        return "echo ==" + name + "; " + kDump + "; cat " + kMarker +
               " 2>/dev/null | wc -c; echo ==end";
    };

    // An installation: nothing of it stays.
    auto result = host_->sh(small + fill + " && " + kInstallCmd + "; echo rc=$?; " + dump("after"));
    EXPECT_TRUE(contains(result.out,
                         "installer-cli: error: cannot write "
                         "/usr/share/doc/tembrel-frt-agent/README: No space left "
                         "on device\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "rc=1\n")) << result.out;
    EXPECT_EQ("0\n", part(result.out, "after"));

    // An upgrade whose new files do not fit: the old release comes back whole.
    result = host_->sh(small + kInstallCmd + " >/dev/null && " + dump("before") + " && " + fill +
                       " && printf '%0200000d' 0 >product/doc/README && " + kUpgradeCmd +
                       "; echo rc=$?; " + dump("after"));
    EXPECT_TRUE(contains(result.out, "rc=1\n")) << result.out;
    EXPECT_NE("0\n", part(result.out, "before"));
    EXPECT_EQ(part(result.out, "before"), part(result.out, "after"));
    EXPECT_TRUE(contains(result.out, "README: No space left on device\n")) << result.out;
    EXPECT_TRUE(
        contains(result.out, "the upgrade is undone: the release before it is back in place"))
        << result.out;
    EXPECT_FALSE(host_->exists(kJournal));
    EXPECT_EQ("", host_->leftovers());
}

TEST_F(FaultsTest, AWriteBackErrorThatAnotherProcessWasToldOfStillFailsTheJob) {
    SANDBOX_REQUIRE_TOOL("mkfs.ext4", "needs e2fsprogs");
    // A large file goes to ext4 on a sparse image whose tmpfs is full: its pages stay in the
    // cache and their write-back fails. Another process flushing that file system all the time
    // is told of each error first; 2,000 small files on another file system follow, so that
    // nothing of the large one is left to write when the job flushes. Without a journal the
    // job flushes with syncfs; with one, each file on its own descriptor.
    // With a journal the job takes either way as the host's dirty pages are few or many
    // (INSTALLER_CLI_FLUSH=ordered: the wait of each file whatever they are).
    struct Case {
        const char* name;
        const char* features;
        const char* env;
    };
    for (const Case& c :
         {Case{"no journal", "-O ^has_journal", ""}, Case{"a journal", "", ""},
          Case{"a journal, each file waited for", "", "INSTALLER_CLI_FLUSH=ordered "}}) {
        SCOPED_TRACE(c.name);
        host_ = std::make_unique<Host>();
        const std::string big = "/usr/share/tembrel-frt-agent/big";
        std::string extra = "[big]\n- " + big + " 0755\nproduct/big " + big +
                            "/data 0644\n- /usr/share/doc/tembrel-frt-agent/many 0755\n";
        for (int i = 0; i < 2000; ++i) {
            extra +=
                "LICENSE /usr/share/doc/tembrel-frt-agent/many/f" + std::to_string(i) + " 0644\n";
        }
        std::string manifest = sandbox::read_file(host_->tree() + "/Manifest");
        manifest.insert(manifest.find("\n[") + 1, extra);
        host_->box().write_tree_file("Manifest", manifest);
        auto result = host_->sh(
            "set -e; head -c 48M /dev/urandom >product/big; b=$FIXTURE_DIR/backing; mkdir -p $b " +
            big +
            "; mount -t tmpfs -o size=24m tmpfs $b; truncate -s 128m $b/img; "
            "mkfs.ext4 -q -F " +
            c.features +
            " -b 4096 -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 $b/img; "
            // The journal's blocks written, so that only the file's data finds no room.
            "set -- $(debugfs -R 'blocks <8>' $b/img 2>/dev/null); [ $# = 0 ] || "
            "dd if=$b/img of=$b/img bs=4096 skip=$1 seek=$1 count=$# conv=notrunc 2>/dev/null; "
            "mount -o loop $b/img " +
            big +
            "; dd if=/dev/zero of=$b/fill bs=64k 2>/dev/null || :; "
            // Stopped once its sync has ended, so that nothing holds the file system.
            "( while [ ! -e $FIXTURE_DIR/stop ]; do sync -f " +
            big + " 2>/dev/null || :; done ) & competitor=$!; set +e; " + c.env + kInstallCmd +
            "; echo rc=$?; touch $FIXTURE_DIR/stop; wait $competitor; umount " + big +
            "; ./installer-cli --recover; echo recover=$?");
        EXPECT_TRUE(contains(result.out, "rc=1\n")) << result.out;
        // With a journal, ext4 may turn read-only at the first such error: then a write fails.
        EXPECT_TRUE(contains(result.out, "installer-cli: error: cannot flush ") ||
                    (c.features[0] == '\0' && contains(result.out,
                                                       "installer-cli: error: cannot "
                                                       "write ")))
            << result.out;
        // Put back at once, or, when the undoing met a write-back error too, by the next run.
        EXPECT_TRUE(contains(result.out, "everything is back as it was") ||
                    contains(result.out, "the next run of installer-cli tries again"))
            << result.out;
        EXPECT_TRUE(contains(result.out, "installer-cli: installed: none\nrecover=0\n"))
            << result.out;
        EXPECT_FALSE(host_->exists(kMarker));
        EXPECT_FALSE(host_->exists("/usr/share/tembrel-frt-agent/bin/frt-agent"));
        EXPECT_FALSE(host_->exists("/usr/share/doc/tembrel-frt-agent"));
        EXPECT_FALSE(host_->exists(kJournal));
        EXPECT_EQ("", host_->leftovers());
    }
}

// A tree or manifest that is hostile: each case a test of its own, since each installs, verifies
// and upgrades with the real back-end.
struct HostileCase {
    std::string name;
    std::string setup;  // shell, in the tree
    std::string reason;
    bool tree = true;  // a fault of the tree, which --verify finds
};
const std::string kLinkLine = "printf 'product/doc/README /usr/share/tmb%s 0644\\n' >>Manifest";
const std::vector<HostileCase> kHostileCases = {
    {"a source that is a link out of the tree", "ln -sf /etc/passwd product/doc/README",
     "product/doc/README is not a file of the installation tree "},
    {"a source under a linked directory", "mv product/doc product/doc2 && ln -s doc2 product/doc",
     "product/doc/README is not a file of the installation tree "},
    {"a NUL in a destination",
     "printf 'product/doc/README /etc/tembrel-frt-agent/agent.conf\\000x 0644\\n' >>Manifest",
     "the line holds a control character\n"},
    {"an escape sequence", "printf 'product/doc/README /usr/share/tmb\\033[2J 0644\\n' >>Manifest",
     "the line holds a control character\n"},
    {"a line of a megabyte", "printf 'x /%01048576d 0644\\n' 0 >>Manifest",
     "the line is longer than 4096 bytes\n"},
    {"a destination under a link that another user made in a world-writable directory",
     "mkdir -m 1777 /usr/share/tmbw /usr/share/tmbt && ln -s /usr/share/tmbt /usr/share/tmbw/d "
     "&& "
     "chown -h nobody /usr/share/tmbw/d && " +
         kLinkLine.substr(0, kLinkLine.find("%s")) + "w/d/x" +
         kLinkLine.substr(kLinkLine.find("%s") + 2),
     "/usr/share/tmbw/d is a symbolic link that someone other than root could have made", false},
};

class HostileTreeTest : public FaultsTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTreeTest, IsRefusedBeforeAnythingChanges) {
    const HostileCase& c = GetParam();
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(install_and_edit());
    const std::string before = state();
    ASSERT_EQ(0, host_->sh(c.setup).status);
    auto result = host_->sh("./installer-cli --verify Manifest");
    EXPECT_EQ(c.tree ? 1 : 0, result.status) << result.out;
    EXPECT_EQ(c.tree, contains(result.out, c.reason)) << result.out.substr(0, 2000);
    EXPECT_LT(result.out.size(), 10000u);
    result = host_->sh(kUpgradeCmd);
    EXPECT_EQ(1, result.status) << result.out.substr(0, 2000);
    EXPECT_TRUE(contains(result.out, c.reason)) << result.out.substr(0, 2000);
    EXPECT_EQ(before, state());
    EXPECT_EQ("edited\n", host_->read(kConfig));
    EXPECT_EQ("", host_->sh("ls -A /usr/share/tmbt 2>/dev/null").out);
    const std::string log = host_->box().log();
    EXPECT_FALSE(contains(log, "\033")) << c.name;
    EXPECT_LT(log.size(), 100000u);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileTreeTest, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& param_info) {
                             return "Case" + std::to_string(param_info.index);
                         });

// A link that root made where only root may write is the host's own layout: it is used.
TEST_F(FaultsTest, ALinkThatRootMadeWhereOnlyRootMayWriteIsUsed) {
    auto result = host_->sh("mkdir /usr/share/tmb-real && ln -s tmb-real /usr/share/tmb && " +
                            kLinkLine.substr(0, kLinkLine.find("%s")) + "/x" +
                            kLinkLine.substr(kLinkLine.find("%s") + 2) + " && " + kInstallCmd);
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_TRUE(host_->exists("/usr/share/tmb-real/x"));
}

TEST_F(FaultsTest, AFloodOfBadLinesWritesAFewLinesOfLogAndEchoesNoControlCharacter) {
    auto result = host_->sh(
        "awk 'BEGIN { for (i = 0; i < 300000; i++) print \"bad\" }' >>Manifest && " + kInstallCmd +
        " | wc -c; ./installer-cli --logfile=" + kLog + " -i \"$(printf 'M\\033[2J')\"");
    EXPECT_EQ(1, result.status);
    EXPECT_LT(std::stol(result.out), 20000) << result.out;
    EXPECT_TRUE(contains(result.out, "cannot read the manifest M\\x1b[2J\n")) << result.out;
    const std::string log = host_->box().log();
    EXPECT_TRUE(contains(log, "Manifest: 299900 more bad lines\n"));
    EXPECT_LT(log.size(), 30000u);
    EXPECT_FALSE(contains(log, "\033"));
}

// strace's record of the calls that matter, one a line.
std::vector<std::string> traced(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(FaultsTest, NewFilesAndTheMarkerReachTheDiskBeforeTheyAreRenamedIntoPlace) {
    SANDBOX_REQUIRE_TOOL("strace", "needs strace");
    // LeakSanitizer cannot work under ptrace.
    auto result = host_->sh(
        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o $FIXTURE_DIR/trace -e "
        "trace=openat,syncfs,rename,renameat,renameat2,"
        "fdatasync " +
        kInstallCmd + " >/dev/null && cat $FIXTURE_DIR/trace");
    ASSERT_EQ(0, result.status) << result.err;
    const auto lines = traced(result.out);
    long last_temp = -1, first_rename = -1, last_rename = -1, commit = -1;
    std::vector<long> syncs;
    for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
        const std::string& l = lines[i];
        if (contains(l, "openat(") && contains(l, ".installer-cli.new.") &&
            contains(l, "O_CREAT")) {
            last_temp = i;
        } else if (contains(l, "rename") && contains(l, ".installer-cli.new.")) {
            first_rename = first_rename < 0 ? i : first_rename;
            last_rename = i;
        } else if (contains(l, "syncfs(")) {
            syncs.push_back(i);
        } else if (contains(l, "</var/lib/tembrel-frt-agent>, \"journal\", O_WRONLY|O_APPEND")) {
            commit = i;
        }
    }
    ASSERT_GE(last_temp, 0) << result.out;
    ASSERT_GE(commit, 0) << result.out;
    // The marker goes in place last, after the commit record is on disk.
    ASSERT_TRUE(contains(lines[last_rename], "</usr/share/tembrel-frt-agent>, \"Manifest\")"))
        << lines[last_rename];
    EXPECT_LT(commit, last_rename);
    long before_marker = -1;
    for (long i = 0; i < last_rename; ++i) {
        if (contains(lines[i], "rename") && contains(lines[i], ".installer-cli.new.")) {
            before_marker = i;
        }
    }
    auto synced_between = [&](long a, long b) {
        for (long s : syncs) {
            if (s > a && s < b) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(synced_between(last_temp, first_rename)) << result.out;
    EXPECT_TRUE(synced_between(before_marker, commit)) << result.out;
    EXPECT_TRUE(contains(lines.at(commit + 1), "fdatasync(")) << lines.at(commit + 1);
}

TEST_F(FaultsTest, OnExt4WithAJournalEachFileIsWaitedForBeforeTheRenamesAndADirectoryAfter) {
    SANDBOX_REQUIRE_TOOL("strace", "needs strace");
    SANDBOX_REQUIRE_TOOL("mkfs.ext4", "needs e2fsprogs");
    const std::string dir = "/usr/share/tembrel-frt-agent";
    // Whether the host's dirty pages are few is not the test's to choose: by default either
    // way is taken, each file waited for or one syncfs before the renames.
    for (const std::string env : {"INSTALLER_CLI_FLUSH=ordered ", ""}) {
        SCOPED_TRACE(env);
        host_ = std::make_unique<Host>();
        auto result = host_->sh(
            "set -e; b=$FIXTURE_DIR/ext4; mkdir -p $b " + dir +
            "; truncate -s 64m $b/img; mkfs.ext4 -q -F $b/img; mount -o loop $b/img " + dir + "; " +
            env +
            "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o $FIXTURE_DIR/trace -e "
            "trace=openat,sync_file_range,syncfs,rename,renameat,renameat2,fsync,fdatasync " +
            kInstallCmd + " >/dev/null; cat $FIXTURE_DIR/trace; umount " + dir);
        ASSERT_EQ(0, result.status) << result.err;
        const auto lines = traced(result.out);
        std::set<std::string> made, waited;
        long first_rename = -1, before_marker = -1, commit = -1, dir_flush = -1;
        long last_temp = -1, syncfs_before = -1, syncfs_after = -1;
        for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
            const std::string& l = lines[i];
            const size_t at = l.find(dir + "/");
            const std::string name =
                at == std::string::npos ? "" : l.substr(at, l.find('>', at) - at);
            if (contains(l, "openat(") && contains(l, ".installer-cli.new.") &&
                contains(l, "O_CREAT") && contains(l, "<" + dir)) {
                made.insert(
                    l.substr(l.find('"') + 1, l.find('"', l.find('"') + 1) - l.find('"') - 1));
                last_temp = i;
            } else if (contains(l, "sync_file_range(") && contains(l, "WAIT_AFTER") &&
                       first_rename < 0) {
                waited.insert(base::base_of(name));
            } else if (contains(l, "rename") && contains(l, ".installer-cli.new.")) {
                first_rename = first_rename < 0 ? i : first_rename;
                if (!contains(l, "\"Manifest\")")) {
                    before_marker = i;
                }
            } else if (contains(l, "fsync(") && contains(l, "<" + dir) && before_marker >= 0) {
                dir_flush = dir_flush < 0 ? i : dir_flush;
            } else if (contains(l, "syncfs(") && contains(l, "<" + dir)) {
                (first_rename < 0 ? syncfs_before : syncfs_after) = i;
            } else if (contains(l,
                                "</var/lib/tembrel-frt-agent>, \"journal\", O_WRONLY|O_APPEND")) {
                commit = i;
            }
        }
        ASSERT_FALSE(made.empty()) << result.out;
        if (!env.empty() || syncfs_before < 0) {
            for (const auto& temp : made) {
                EXPECT_EQ(1u, waited.count(temp))
                    << temp << " is renamed before its data is waited for";
            }
        } else {
            EXPECT_LT(last_temp, syncfs_before) << result.out;
        }
        EXPECT_EQ(-1, env.empty() ? -1 : syncfs_before) << lines.at(syncfs_before);
        EXPECT_LT(before_marker, dir_flush) << result.out;
        EXPECT_LT(dir_flush, commit) << result.out;
        EXPECT_EQ(-1, syncfs_after) << lines.at(syncfs_after);
    }
}

TEST_F(FaultsTest, OneRunAtATime) {
    const std::string lock = "/run/tembrel-frt-agent/run.lock";
    struct Case {
        std::string name;
        std::string holder;  // what holds the lock; $$ is the holding shell
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"another run", "echo $$ >" + lock + "; ./installer-cli -i Manifest", 1,
         "installer-cli: error: another installation is running (process "},
        {"the installer above it",
         "echo $$ >" + lock +
             "; TMB_LOCK_HOLDER=$$ ./installer-cli -i "
             "Manifest",
         0, "[100%] Finished\n"},
        {"a holder that is not its own",
         "echo 1 >" + lock +
             "; TMB_LOCK_HOLDER=$$ "
             "./installer-cli -i Manifest",
         1, "another installation is running (process 1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_unique<Host>();
        auto result = host_->sh("mkdir -p -m 0700 /run/tembrel-frt-agent && flock -n " + lock +
                                " sh -c '" + c.holder + " --progress; rc=$?; exit $rc'");
        EXPECT_EQ(c.status, result.status) << result.out;
        EXPECT_TRUE(contains(result.out, c.out)) << result.out;
        EXPECT_EQ(c.status == 0, host_->exists(kMarker)) << result.out;
    }
    // Naming a holder that is no ancestor borrows nothing: another run keeps its lock.
    host_ = std::make_unique<Host>();
    auto result = host_->sh(
        "mkdir -p -m 0700 /run/tembrel-frt-agent && mkfifo $FIXTURE_DIR/go && { flock -n " + lock +
        " sh -c 'echo $$ >" + lock + "; exec cat $FIXTURE_DIR/go' & } && i=0; while [ ! -s " +
        lock +
        " ] && [ $i -lt 12000 ]; do sleep 0.01; i=$((i + 1)); done; "
        "TMB_LOCK_HOLDER=$(cat " +
        lock + ") ./installer-cli -i Manifest; rc=$?; echo >$FIXTURE_DIR/go; wait; echo rc=$rc");
    EXPECT_TRUE(contains(result.out, "another installation is running (process ")) << result.out;
    EXPECT_TRUE(contains(result.out, "rc=1\n")) << result.out;
    EXPECT_FALSE(host_->exists(kMarker));

    // On its own it takes the lock and names itself in it.
    host_ = std::make_unique<Host>();
    result = host_->sh("./installer-cli -i Manifest && cat " + lock);
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_FALSE(result.out.empty());
}

TEST_F(FaultsTest, AJobWaitsForTheStateLockAndPlansAgainFromWhatItFinds) {
    const std::string lock = base::lock_path("", base::kStateLockName);
    // Another back-end holds the state lock until the job waits for it, and does what it does
    // meanwhile.
    auto held_while = [&](const std::string& meanwhile, const std::string& job) {
        write_file(host_->box().dir() + "/hold.sh", until_cli_waits_for(lock) + meanwhile + "\n");
        return host_->sh("rm -f $FIXTURE_DIR/held; mkdir -p \"$(dirname " + lock + ")\" && flock " +
                         lock +
                         " sh $FIXTURE_DIR/hold.sh & while [ ! -e $FIXTURE_DIR/held ]; do "
                         "sleep 0.01; done; " +
                         job + "; rc=$?; rm -f $FIXTURE_DIR/held; wait; echo rc=$rc");
    };
    auto result = held_while(":", kInstallCmd);
    EXPECT_TRUE(contains(result.out, "seen waiting\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "[100%] Finished\nrc=0\n")) << result.out;
    EXPECT_TRUE(host_->exists(kMarker));

    // The removal that it waited for was run by the one before: nothing is left to do.
    result = held_while(
        "rm -rf /usr/share/tembrel-frt-agent /usr/share/doc/tembrel-frt-agent "
        "/etc/tembrel-frt-agent",
        kRemoveCmd);
    EXPECT_TRUE(contains(result.out, "installer-cli: " + kMarker +
                                         " went away while this job waited for the one before it: "
                                         "nothing is installed, as the removal asks\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "seen waiting\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "[100%] Finished\nrc=0\n")) << result.out;
    // Without a wait, a removal with no record to remove still fails and says why.
    result = host_->sh(kRemoveCmd);
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "cannot read the manifest " + kMarker)) << result.out;
}

}  // namespace
