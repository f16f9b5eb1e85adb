// installer-cli, the real back-end of the medium, on a sandboxed host: installation, upgrade,
// removal and a second installation, its progress lines, and the Manifests it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "common/manifest_release.h"
#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

// The order matters to the --force test, which inserts its option two places before the end so
// that "-i" stays next to its Manifest. The kversion definition has no effect that the tests look
// for but its appearance in the log.
const std::vector<std::string> kInstall = {"--verbose",  "--logfile=" + kLog,
                                           "--progress", "--define=kversion=2.6.32-042stab044.11",
                                           "-i",         "Manifest"};
// First half of an upgrade: it takes the old release away but leaves the entries of the config
// section where they are. A run with kInstall is expected to follow and finish the job.
const std::vector<std::string> kUpgradeRemoval = {
    "--verbose", "--logfile=" + kLog, "--progress", "-e", "--skip-sections", "config", kMarker};
// A plain removal, with no section skipped, so the configuration goes as well: deleted when it is
// unchanged, renamed to .rpmsave when it was edited.
const std::vector<std::string> kRemoval = {"--logfile=" + kLog, "--progress", "-e", kMarker};

class BackendTest : public HostTest {
  protected:
    // Compares contents and modes with the tree as it is at the time of the call. A test that
    // rewrites a tree file before a run therefore gets the new content checked without passing it
    // in. The configuration's text is a parameter because an upgrade must keep an edited one.
    void expect_installed(const std::string& config_content) const {
        for (const auto& file : kProductFiles) {
            EXPECT_EQ(file.mode, mode_of(host_->upper(file.destination))) << file.destination;
            const std::string expected =
                file.destination == kConfig ? config_content
                                            : sandbox::read_file(host_->tree() + "/" + file.source);
            EXPECT_EQ(expected, host_->read(file.destination)) << file.destination;
        }
        for (const auto& dir : kProductDirs) {
            EXPECT_EQ(0755, mode_of(host_->upper(dir))) << dir;
        }
        // The record is expected to be a byte-for-byte copy of the Manifest, so under --force it
        // also holds the entry that was skipped.
        EXPECT_EQ(sandbox::read_file(host_->tree() + "/Manifest"), host_->read(kMarker));
        EXPECT_EQ(0644, mode_of(host_->upper(kMarker)));
    }

    // Covers the product's files, its directories and the record, but neither the journal nor a
    // saved .rpmsave. Tests that care about those check them on their own, and must first clear
    // away whatever they put into the product's directories.
    void expect_nothing_installed() const {
        for (const auto& file : kProductFiles) {
            EXPECT_FALSE(host_->exists(file.destination)) << file.destination;
        }
        for (const auto& dir : kProductDirs) {
            EXPECT_FALSE(host_->exists(dir)) << dir;
        }
        EXPECT_FALSE(host_->exists(kMarker));
    }

    std::string tree_config() const {
        return sandbox::read_file(host_->tree() + "/product/etc/agent.conf");
    }
};

// The progress lines in their columns: "[" first, the percentage right-aligned in columns 2-4,
// "%] ", the step from column 8; rising, and ending at 100.
void expect_progress(const std::string& out) {
    // The three columns take "  7", " 42" or "100", and the \S makes the step start right after
    // the single space. std::stoi skips leading blanks, so "  7" is read as 7.
    static const std::regex progress_line(R"(\[([ 0-9]{2}[0-9])%\] \S.*)");
    std::istringstream lines(out);
    std::string line;
    // Starting below zero lets a first line of 0% pass. It also makes the final comparison with
    // 100 fail when there was no progress line at all.
    int last = -1;
    int count = 0;
    while (std::getline(lines, line)) {
        // Messages may stand between the progress lines, provided that they carry the program's
        // name. An empty line fails here too, since rfind finds no prefix in it.
        if (line.empty() || line[0] != '[') {
            EXPECT_EQ(0u, line.rfind("installer-cli: ", 0)) << line;
            continue;
        }
        std::smatch match;
        // A fatal failure here leaves this helper but not the test that called it, so the caller's
        // later checks still run.
        ASSERT_TRUE(std::regex_match(line, match, progress_line)) << line;
        int percent = std::stoi(match[1]);
        // Equal percentages are accepted: with many small steps, two in a row can round to the
        // same number.
        EXPECT_GE(percent, last) << line;
        last = percent;
        ++count;
    }
    // At least four lines are required, so that a run which jumps straight to 100% does not pass
    // as progress.
    EXPECT_GT(count, 3) << out;
    EXPECT_EQ(100, last) << out;
}

TEST_F(BackendTest, InstallationPutsEveryFileInPlaceAndRecordsIt) {
    auto result = host_->cli(kInstall);
    ASSERT_EQ(0, result.status) << result.out;
    EXPECT_EQ("", result.err);
    expect_installed(tree_config());
    expect_progress(result.out);
    EXPECT_TRUE(contains(result.out, "[100%] Finished\n")) << result.out;
    EXPECT_EQ("", host_->leftovers());

    const std::string log = host_->box().log();
    EXPECT_TRUE(in_order(log, {": installer-cli: started the installation from Manifest",
                               "kversion=2.6.32-042stab044.11",
                               ": installer-cli: Installing /etc/tembrel-frt-agent/agent.conf\n",
                               ": installer-cli: the installation from Manifest is complete\n"}));
    // Without --progress and --verbose nothing but errors reaches standard output.
    result = host_->cli({"-i", "Manifest"});
    // This run goes over the installation just made, so it also shows that files and a record
    // already in place are no error.
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
}

// An upgrade is two runs, kUpgradeRemoval and then kInstall, and the test looks at the host after
// each. The configuration is edited and the defaults are damaged beforehand, so what was kept can
// be told from what was replaced.
TEST_F(BackendTest, UpgradeKeepsTheEditedConfigurationAndReplacesTheOtherFiles) {
    ASSERT_EQ(0, host_->cli(kInstall).status);
    // The port differs from the 8443 that the new defaults will name, so the agent's answer at the
    // end shows which of the two files won.
    const std::string edited = tree_config() + "listen_port = 9443\n";
    host_->write(kConfig, edited);
    host_->write("/usr/share/tembrel-frt-agent/agent.defaults", "damaged\n");
    // The new release brings new defaults.
    host_->box().write_tree_file("product/share/agent.defaults", "listen_port = 8443\n");

    auto result = host_->cli(kUpgradeRemoval);
    ASSERT_EQ(0, result.status) << result.out;
    expect_progress(result.out);
    // The edited file is still under its own name, not under .rpmsave, because the section it
    // belongs to was skipped.
    EXPECT_EQ(edited, host_->read(kConfig));
    // The old release is aside, under the journal, until the new one is in place; its record
    // stays until the new one replaces it.
    EXPECT_FALSE(host_->exists("/usr/share/tembrel-frt-agent/agent.defaults"));
    EXPECT_FALSE(host_->exists("/usr/share/doc/tembrel-frt-agent/README"));
    EXPECT_TRUE(host_->exists(kMarker));
    // While the journal exists the upgrade is half done. The installation below has to finish it
    // and take the journal away.
    EXPECT_TRUE(host_->exists(kJournal));

    result = host_->cli(kInstall);
    ASSERT_EQ(0, result.status) << result.out;
    // The tree now holds the new defaults, so this call compares the installed ones with those and
    // not with the first release's.
    expect_installed(edited);
    EXPECT_FALSE(host_->exists(kJournal));
    EXPECT_EQ("", host_->leftovers());
    EXPECT_EQ("listen_port = 8443\n", host_->read("/usr/share/tembrel-frt-agent/agent.defaults"));
    EXPECT_TRUE(contains(result.out, "Keeping the existing /etc/tembrel-frt-agent/agent.conf"));

    // The agent itself reads both.
    auto agent = host_->run({"/usr/share/tembrel-frt-agent/bin/frt-agent", "status"});
    EXPECT_EQ(0, agent.status) << agent.err;
    EXPECT_TRUE(contains(agent.out, "listen_port  9443")) << agent.out;
}

// Two rounds of installation and removal, the first with an edited configuration and the second
// with an unchanged one, because the removal treats them differently. A third removal then finds
// no record to work from.
TEST_F(BackendTest, RemovalTakesEverythingAwayAndASecondInstallationWorks) {
    ASSERT_EQ(0, host_->cli(kInstall).status);
    host_->write(kConfig, "edited\n");
    // A file the administrator removed already does not stop the removal.
    ASSERT_EQ(0, unlink(host_->upper("/usr/share/doc/tembrel-frt-agent/README").c_str()));

    auto result = host_->cli(kRemoval);
    ASSERT_EQ(0, result.status) << result.out;
    expect_progress(result.out);
    // The edited configuration stays beside, as the only thing left.
    EXPECT_EQ("edited\n", host_->read(kConfig + ".rpmsave"));
    // Clearing up doubles as a check: rmdir works on an empty directory alone, so its success
    // proves that the .rpmsave file was the last thing in there. Without these two steps the
    // helper below would still find the directory.
    ASSERT_EQ(0, unlink(host_->upper(kConfig + ".rpmsave").c_str()));
    ASSERT_EQ(0, rmdir(host_->upper("/etc/tembrel-frt-agent").c_str()));
    expect_nothing_installed();
    const std::string log = host_->box().log();
    EXPECT_TRUE(in_order(log, {"installer-cli: Keeping " + kConfig + " as " + kConfig +
                                   ".rpmsave: it is not the file that the release shipped\n",
                               "installer-cli: the removal of " + kMarker + " is complete\n"}));

    // The edited file was moved aside and then deleted, so this installation has nothing to keep
    // and puts the shipped configuration in place.
    result = host_->cli(kInstall);
    ASSERT_EQ(0, result.status) << result.out;
    expect_installed(tree_config());

    // A removal without the record fails and says why; the unchanged configuration goes.
    ASSERT_EQ(0, host_->cli(kRemoval).status);
    expect_nothing_installed();
    // No copy is set aside this time, as the configuration was still the one shipped.
    EXPECT_FALSE(host_->exists(kConfig + ".rpmsave"));
    result = host_->cli(kRemoval);
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "installer-cli: error: cannot read the manifest " + kMarker))
        << result.out;
}

// The removal takes away a directory only when it is empty. The administrator's own file keeps
// /etc/tembrel-frt-agent alive, while the product's directory under /usr/share goes. Leaving such
// a directory is not an error, hence status 0.
TEST_F(BackendTest, ADirectoryNotEmptyStaysAfterTheRemoval) {
    ASSERT_EQ(0, host_->cli(kInstall).status);
    host_->write("/etc/tembrel-frt-agent/local.conf", "mine\n");
    auto result = host_->cli(kRemoval);
    ASSERT_EQ(0, result.status) << result.out;
    EXPECT_FALSE(host_->exists(kConfig));
    EXPECT_EQ("mine\n", host_->read("/etc/tembrel-frt-agent/local.conf"));
    EXPECT_FALSE(host_->exists("/usr/share/tembrel-frt-agent"));
}

// A line to append to a good Manifest, and a piece of the message that it must bring about. The
// piece is searched for anywhere in the output, so it may be just the telling part.
struct BadLine {
    std::string line;
    std::string error;
};

// The whole Manifest must be found good before the first file is put in place. To show this, each
// bad line comes after entries that could all have been installed.
TEST_F(BackendTest, AMalformedManifestChangesNothing) {
    const std::string good = sandbox::read_file(host_->tree() + "/Manifest");
    const int lines = static_cast<int>(std::count(good.begin(), good.end(), '\n'));
    const std::string at =
        "installer-cli: error: Manifest, line " + std::to_string(lines + 1) + ": ";
    // The cases cover the number of fields, modes that are not octal, sources that are missing,
    // directories or outside the tree, destinations that are relative, contain "..", end in a
    // slash, repeat another or hit the record's path, and section headers that are empty or hold a
    // blank or a slash.
    const std::vector<BadLine> cases = {
        {"product/bin/frt-agent /usr/share/x",
         "malformed entry (expected SOURCE DESTINATION MODE)"},
        {"product/bin/frt-agent /usr/share/x 0644 extra", "malformed entry"},
        {"product/bin/frt-agent /usr/share/x 0999", "bad mode 0999"},
        {"product/bin/frt-agent /usr/share/x rwx", "bad mode rwx"},
        {"product/no-such-file /usr/share/x 0644", "product/no-such-file is not a file of the"},
        {"product /usr/share/x 0644", "product is not a file of the installation tree"},
        {"../LICENSE /usr/share/x 0644", "bad source ../LICENSE"},
        {"/etc/passwd /usr/share/x 0644", "bad source /etc/passwd"},
        {"LICENSE usr/share/x 0644", "destination usr/share/x is not an absolute path"},
        {"LICENSE /usr/share/../x 0644", "bad destination /usr/share/../x"},
        {"LICENSE /usr/share/x/ 0644", "bad destination /usr/share/x/"},
        {"LICENSE " + kMarker + " 0644", "is the installation record"},
        {"LICENSE /etc/tembrel-frt-agent/agent.conf 0644", "agent.conf is named twice"},
        {"[bad section]", "bad section header"},
        {"[no/slash]", "bad section header"},
        {"[]", "bad section header"},
    };
    for (const auto& bad : cases) {
        // The bad line comes last: nothing of the good ones above it may be installed.
        host_->box().write_tree_file("Manifest", good + bad.line + "\n");
        auto result = host_->cli(kInstall);
        EXPECT_EQ(1, result.status) << bad.line;
        EXPECT_TRUE(contains(result.out, at + "")) << bad.line << "\n" << result.out;
        EXPECT_TRUE(contains(result.out, bad.error)) << bad.line << "\n" << result.out;
        EXPECT_TRUE(contains(host_->box().log(), ": installer-cli: error: Manifest, line"));
        expect_nothing_installed();
    }

    host_->box().write_tree_file("Manifest", "LICENSE /usr/share/x 0644\n" + good);
    auto result = host_->cli(kInstall);
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "Manifest, line 1: entry before the first [section]"))
        << result.out;
    expect_nothing_installed();
    EXPECT_EQ("", host_->leftovers());
}

// --force turns the first error from an end into a skipped entry, for installation and removal
// alike. Both still return 1, so a caller can tell a forced run with errors from a full success.
TEST_F(BackendTest, ForceSkipsTheErrorsAndDoesTheRest) {
    const std::string good = sandbox::read_file(host_->tree() + "/Manifest");
    host_->box().write_tree_file("Manifest", good + "product/gone /usr/share/x 0644\n");
    std::vector<std::string> forced = kInstall;
    // kInstall has six arguments, so the option lands at index 4, before "-i". Any later place
    // would part "-i" from the Manifest or follow it.
    forced.insert(forced.end() - 2, "--force");
    auto result = host_->cli(forced);
    // Not done as asked, so not 0; but everything else is in place, and recorded.
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "product/gone is not a file")) << result.out;
    EXPECT_TRUE(contains(result.out, "[100%] Finished with 1 error(s) skipped")) << result.out;
    expect_installed(tree_config());

    // A damaged record: a forced removal removes what it names and the record itself.
    host_->write(kMarker, host_->read(kMarker) + "garbage\n");
    // There is no --progress here, so the output consists of the errors. The record carries two
    // kinds of trouble: the product/gone entry from above, whose destination was not installed,
    // and the new garbage line.
    result = host_->cli({"--force", "-e", kMarker});
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "malformed entry")) << result.out;
    expect_nothing_installed();
}

// Three obstacles in turn: a read-only directory, a directory in a file's place, and a directory
// in the record's place. Each must end the run with 1, and leave neither temporary files nor a
// half-written product file.
TEST_F(BackendTest, AFileThatCannotBeWrittenLeavesTheOldOneWhole) {
    ASSERT_EQ(0, host_->cli(kInstall).status);
    // Recognisable content, so that the check after the failed run can tell the old file from a
    // new, cut or empty one.
    host_->write("/usr/share/tembrel-frt-agent/bin/frt-agent", "old\n");
    // The product's directory read-only: the new file cannot be put in place.
    auto result = host_->sh(
        "d=/usr/share/tembrel-frt-agent; mount --bind $d $d && mount -o remount,bind,ro $d && "
        "exec ./installer-cli --progress -i Manifest");
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out,
                         "installer-cli: error: cannot write in "
                         "/usr/share/tembrel-frt-agent/bin: Read-only file system\n"))
        << result.out;
    EXPECT_EQ("old\n", host_->read("/usr/share/tembrel-frt-agent/bin/frt-agent"));
    // With --progress each step is named in the output, so the name of a later file would show
    // that the run went on after the failure.
    EXPECT_FALSE(contains(result.out, "agent.defaults")) << "stopped at the first error";
    EXPECT_EQ("", host_->leftovers());

    // A directory where a file belongs.
    ASSERT_EQ(0, host_->cli(kRemoval).status);
    // The removal just above took the product's directory away, so it has to be made again before
    // a directory can stand in the place of agent.defaults.
    ASSERT_EQ(0, mkdir(host_->upper("/usr/share/tembrel-frt-agent").c_str(), 0755));
    ASSERT_EQ(0, mkdir(host_->upper("/usr/share/tembrel-frt-agent/agent.defaults").c_str(), 0755));
    result = host_->cli(kInstall);
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, "/usr/share/tembrel-frt-agent/agent.defaults is a directory"))
        << result.out;
    EXPECT_FALSE(host_->exists(kMarker));
    EXPECT_EQ("", host_->leftovers());

    // The record's own path taken by a directory, found only when the job plans its end:
    // nothing is installed that no record would name.
    ASSERT_EQ(0, rmdir(host_->upper("/usr/share/tembrel-frt-agent/agent.defaults").c_str()));
    ASSERT_EQ(0, mkdir(host_->upper(kMarker).c_str(), 0755));
    result = host_->cli(kInstall);
    EXPECT_EQ(1, result.status);
    EXPECT_TRUE(contains(result.out, kMarker + " is a directory")) << result.out;
    // Only the files are looked at. expect_nothing_installed would fail here because the test
    // itself made both the directory at the record's path and /usr/share/tembrel-frt-agent.
    for (const auto& file : kProductFiles) {
        EXPECT_FALSE(host_->exists(file.destination)) << file.destination;
    }
    EXPECT_EQ("", host_->leftovers());
}

// Status 2 is kept for a wrong command line, apart from the 1 of a job that failed. The cases are
// no job, a job without its operand, two jobs, one operand too many, --skip-sections with an
// installation, a definition without "=", and an unknown option.
TEST_F(BackendTest, BadUsageIsRefusedWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-i"},
        {"-i", "Manifest", "-e"},
        {"-i", "Manifest", "Other"},
        {"--skip-sections", "config", "-i", "Manifest"},
        {"--define=novalue", "-i", "Manifest"},
        {"--bogus", "-i", "Manifest"},
    };
    for (const auto& args : cases) {
        auto result = host_->cli(args);
        EXPECT_EQ(2, result.status) << testing::PrintToString(args);
        EXPECT_EQ(0u, result.out.rfind("installer-cli: ", 0)) << result.out;
    }
    expect_nothing_installed();
}

}  // namespace

namespace {

using namespace medium;

class BackendLogTest : public HostTest {};

// An unusable log must not stop the job, so installation and removal both have to succeed with it.
// The warning is expected at the very start of the output, before the job's own messages.
TEST_F(BackendLogTest, ALogThatCannotBeWrittenLosesOnlyItsRecords) {
    // The log's directory is missing, the log is itself a directory, or the name is empty. The
    // empty name has no warning to compare, so that case is about the status and the record.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--logfile=/var/log/no-such-dir/x.log",
         "installer-cli: warning: cannot append to the log file /var/log/no-such-dir/x.log; "
         "going on without it\n"},
        {"--logfile=/var/log", "installer-cli: warning: cannot append to the log file /var/log;"},
        {"--logfile=", ""},
    };
    for (const auto& [option, warning] : cases) {
        // A fresh host for each case, so that no record or log from the one before can influence
        // the result.
        host_ = std::make_unique<Host>();
        auto result = host_->cli({option, "-i", "Manifest"});
        EXPECT_EQ(0, result.status) << option << "\n" << result.out;
        EXPECT_EQ(0u, result.out.rfind(warning, 0)) << result.out;
        EXPECT_TRUE(host_->exists(kMarker)) << option;
        result = host_->cli({option, "-e", kMarker});
        EXPECT_EQ(0, result.status) << option << "\n" << result.out;
        EXPECT_FALSE(host_->exists(kMarker)) << option;
    }
}

// Each file counts for itself, so the sum for /usr/share is 4 + 5 + 5 + 6 + 9 = 29 KiB. The need
// is reported per existing directory: /usr/share is named and not /usr/share/tmb, which the
// manifest would create.
TEST_F(BackendTest, TheDiskSpaceNeedIsEachFileRoundedUpToKibPlusFour) {
    // 0, 1, 1024, 1025 and 5000 bytes: 0+4, 1+4, 1+4, 2+4 and 5+4 KiB.
    std::string manifest = "[a]\n- /usr/share/tmb 0755\n";
    const std::vector<size_t> sizes = {0, 1, 1024, 1025, 5000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        host_->box().write_tree_file(name, std::string(sizes[i], 'x'));
        manifest += name + " /usr/share/tmb/" + name + " 0644\n";
    }
    // The 5000-byte file again, for a second place: 5 + 4 = 9 KiB under /etc. One source may serve
    // two destinations; only a repeated destination is refused.
    manifest += "f4 /etc/tmb-one 0644\n";
    host_->box().write_tree_file("Manifest", manifest);
    auto result = host_->cli({"--disk-space", "Manifest"});
    ASSERT_EQ(0, result.status) << result.out;
    // The first number depends on the machine, so any digits will do. The second is the need in
    // KiB and must match exactly.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("(^|\n)[0-9]+ 29 /usr/share\n")))
        << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("(^|\n)[0-9]+ 9 /etc\n"))) << result.out;
}

// A carriage return left on a line would show up in the version or after a mode. The back-end and
// the shared manifest_release() each read the same file, and they have to agree on the release.
TEST_F(BackendTest, AManifestWithCrLfLineEndsReadsAsTheInstallerReadsIt) {
    host_->box().write_tree_file("Manifest",
                                 "# a Manifest saved on another system\r\nrelease 6.9.1\r\n\r\n"
                                 "[program]\r\n- /usr/share/tmb 0755\r\nLICENSE /usr/share/tmb/L "
                                 "0644\r\n");
    auto result = host_->cli({"--release", "Manifest"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("6.9.1\n", result.out);
    EXPECT_EQ("6.9.1", manifest_release(sandbox::read_file(host_->tree() + "/Manifest")));
    result = host_->cli({"--list", "Manifest"});
    // One line per entry: section, source, destination, mode. A directory has "-" for its source.
    EXPECT_EQ("program - /usr/share/tmb 0755\nprogram LICENSE /usr/share/tmb/L 0644\n", result.out);
}

// Everything runs in one shell chain joined by &&, so the first failing command skips the rest and
// its status is what "rc=" shows. The record's path given to -e is the one inside the image,
// without the $img prefix. Both spellings, --root=DIR and --root DIR, are used.
TEST_F(BackendTest, BeneathRootItInstallsRecoversAndRemovesAHostOfItsOwn) {
    // As a user without root's rights would build an image: nothing of the running host moves.
    auto result = host_->sh(
        "img=$FIXTURE_DIR/img; mkdir -p $img && chown nobody $img && chmod 0755 $FIXTURE_DIR && "
        "setpriv --reuid=nobody --regid=nogroup --clear-groups ./installer-cli --root=$img -i "
        "Manifest >/dev/null && ls $img/usr/share/tembrel-frt-agent/bin $img" +
        kMarker +
        " && setpriv --reuid=nobody --regid=nogroup --clear-groups ./installer-cli "
        "--root $img --recover && setpriv --reuid=nobody --regid=nogroup --clear-groups "
        "./installer-cli --root=$img -e " +
        kMarker + " >/dev/null && ls -A $img/usr/share; echo rc=$?");
    EXPECT_TRUE(contains(result.out, "frt-agent\n")) << result.out << result.err;
    // Comes from the --recover run, the only one of the three whose output is not thrown away.
    // With no interrupted job to repair, it reports what is installed in the image.
    EXPECT_TRUE(contains(result.out, "installer-cli: installed: 6.9.23869.1147245\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "rc=0\n")) << result.out;
    // The first listing names the product's directory with "/bin:" after it, so a line ending in
    // the bare directory name could come from the last ls alone, after the removal.
    EXPECT_FALSE(contains(result.out, "tembrel-frt-agent\n")) << result.out;
    // These look at the host's own paths, outside the image: neither files nor a journal may have
    // appeared there.
    expect_nothing_installed();
    EXPECT_FALSE(host_->exists(kJournal));
}

}  // namespace
