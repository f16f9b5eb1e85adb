// What the back-end keeps between runs: the journal of an open job (left alone by the
// read-only jobs, recovered by the next changing one, refused when damaged), and the record of
// the shipped configuration that decides which configuration files a removal keeps as .rpmsave.
#include <gtest/gtest.h>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

// Written by an installation and gone after a complete removal. The tests delete it to make a
// removal judge the configuration by the tree instead.
const std::string kShipped = "/var/lib/tembrel-frt-agent/shipped-config";
// Serves as the probe for the release's files: absent while an upgrade's removal is open, back
// once that removal has been undone.
const std::string kDefaults = "/usr/share/tembrel-frt-agent/agent.defaults";

class RecoveryTest : public HostTest {
  protected:
    void install() { ASSERT_EQ(0, host_->cli({"-i", "Manifest"}).status); }
    // Reads the tree's copy, not the host's, so it still gives the shipped content after the
    // host's configuration has been edited.
    std::string tree_config() const {
        return sandbox::read_file(host_->tree() + "/product/etc/agent.conf");
    }
};

TEST_F(RecoveryTest, ReadOnlyJobsLeaveAnOpenUpgradeAloneTheNextChangingJobUndoesIt) {
    install();
    // Skipping the config section makes this the first half of an upgrade: the program files go,
    // while the marker and an open journal stay for the installation that would follow.
    ASSERT_EQ(0, host_->cli({"-e", "--skip-sections=config", kMarker}).status);
    ASSERT_FALSE(host_->exists(kDefaults));
    // The first element spells out its type because the loop's element type is deduced from it;
    // the bare brace lists after it then convert to that type.
    for (const std::vector<std::string>& job : {std::vector<std::string>{"--list", "Manifest"},
                                                {"--verify", "Manifest"},
                                                {"--release", kMarker},
                                                {"--disk-space", "Manifest"}}) {
        auto result = host_->cli(job);
        EXPECT_EQ(0, result.status) << job[0] << "\n" << result.out;
        // Checked after each job, so a job that recovers by mistake is named: recovery would bring
        // the defaults back and close the journal.
        EXPECT_FALSE(host_->exists(kDefaults)) << job[0];
        EXPECT_TRUE(host_->exists(kJournal)) << job[0];
    }
    EXPECT_EQ("6.9.23869.1147245\n", host_->cli({"--release", kMarker}).out);

    // A removal finds the upgrade unfinished: the old release first comes back, then goes.
    auto result = host_->cli({"--logfile=" + kLog, "-e", kMarker});
    ASSERT_EQ(0, result.status) << result.out;
    EXPECT_FALSE(host_->exists(kMarker));
    EXPECT_FALSE(host_->exists(kJournal));
    EXPECT_EQ("", host_->leftovers());
    // The order is the point. The defaults were already gone before this job, so "Removing" them
    // can only be logged if the undo put them back first.
    EXPECT_TRUE(in_order(host_->box().log(),
                         {"installer-cli: recovery: undoing the unfinished upgrade begun by the "
                          "removal of " +
                              kMarker + ", keeping the sections config\n",
                          "installer-cli: recovery: the removal of " + kMarker +
                              ", keeping the sections config is undone; the host is as it was "
                              "before it\n",
                          "installer-cli: Removing " + kDefaults + "\n",
                          "installer-cli: the removal of " + kMarker + " is complete\n"}));
}

TEST_F(RecoveryTest, ADamagedJournalStopsEveryChangingJobAndSaysWhy) {
    install();
    ASSERT_EQ(0, host_->cli({"-e", "--skip-sections=config", kMarker}).status);
    std::string journal = host_->read(kJournal);
    journal[journal.find("remove 1 ") + 7] = '9';
    host_->write(kJournal, journal);
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{"-i", "Manifest"}, {"-e", kMarker}}) {
        // Both jobs must give the same error, so the first may neither repair nor discard the
        // journal.
        auto result = host_->cli(job);
        EXPECT_EQ(1, result.status) << result.out;
        EXPECT_TRUE(contains(result.out, "installer-cli: error: the journal " + kJournal +
                                             " is damaged (line 3: remove 9 "))
            << result.out;
        EXPECT_TRUE(contains(result.out, "nothing is changed until it has been looked at"));
    }
    // The second job was a removal; had it begun its work before reading the journal, the marker
    // would be gone.
    EXPECT_TRUE(host_->exists(kMarker));
}

TEST_F(RecoveryTest, ARemovalKeepsWhatTheAdministratorChangedAsRpmsave) {
    // The two flags are separate because a file can be kept without having been edited, as the
    // fifth case shows.
    struct Case {
        std::string name;
        std::string setup;  // shell, after the installation
        bool edited;        // the configuration is changed before the removal
        bool kept;          // it stays as .rpmsave
    };
    // Gives the tree's Manifest another release than the installed one, so the tree's
    // configuration no longer tells what was shipped.
    const std::string other_release = "sed -i 's/^release .*/release 1.0.0.1/' Manifest";
    const std::string no_record = "rm " + kShipped;
    // With the record, or with a tree of the installed release, kept equals edited. With neither,
    // nothing proves the file unchanged, so it is kept although edited is false.
    const std::vector<Case> cases = {
        {"unchanged, recorded", ":", false, false},
        {"changed, recorded", ":", true, true},
        {"unchanged, no record, the tree of the same release", no_record, false, false},
        {"changed, no record, the tree of the same release", no_record, true, true},
        {"unchanged, no record, a tree of another release", no_record + " && " + other_release,
         false, true},
        {"an older .rpmsave is replaced", "echo older >" + kConfig + ".rpmsave", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new host: the setups change the Manifest or delete the record, and a
        // removal may leave an .rpmsave behind that would spoil the next case.
        host_ = std::make_unique<Host>();
        install();
        ASSERT_EQ(0, host_->sh(c.setup).status);
        // What the .rpmsave must hold. In the last case that is "edited", not the "older" its
        // setup wrote there.
        const std::string content = c.edited ? "edited\n" : tree_config();
        if (c.edited) {
            host_->write(kConfig, content);
        }
        auto result = host_->cli({"--verbose", "-e", kMarker});
        ASSERT_EQ(0, result.status) << result.out;
        EXPECT_FALSE(host_->exists(kConfig));
        EXPECT_EQ(c.kept, host_->exists(kConfig + ".rpmsave"));
        if (c.kept) {
            EXPECT_EQ(content, host_->read(kConfig + ".rpmsave"));
            // The saved file keeps the restricted mode of the configuration; a copy made with
            // default permissions would fail here.
            EXPECT_EQ(0640, mode_of(host_->upper(kConfig + ".rpmsave")));
            EXPECT_TRUE(contains(result.out, "as " + kConfig + ".rpmsave")) << result.out;
        }
        // The directory can go only when it is empty, so it stays exactly when the .rpmsave does.
        EXPECT_EQ(c.kept, host_->exists("/etc/tembrel-frt-agent"));
        EXPECT_FALSE(host_->exists(kShipped));
        EXPECT_EQ("", host_->leftovers());
    }
}

TEST_F(RecoveryTest, AnUpgradeKeepsTheDigestOfWhatWasShippedForTheKeptConfiguration) {
    install();
    // The next release ships other defaults; the configuration, unchanged, stays as it is,
    // and still counts as unchanged at the removal.
    host_->box().write_tree_file("product/etc/agent.conf", "the second release's default\n");
    // This removal and the installation after it are the two runs of one upgrade, with the new
    // default already in the tree.
    ASSERT_EQ(0, host_->cli({"-e", "--skip-sections=config", kMarker}).status);
    ASSERT_EQ(0, host_->cli({"-i", "Manifest"}).status);
    EXPECT_NE("the second release's default\n", host_->read(kConfig));
    ASSERT_EQ(0, host_->cli({"-e", kMarker}).status);
    // Had the second installation recorded the digest of its own default, the first release's
    // configuration would differ from it and be saved as changed.
    EXPECT_FALSE(host_->exists(kConfig + ".rpmsave"));
    EXPECT_FALSE(host_->exists("/etc/tembrel-frt-agent"));
}

TEST_F(RecoveryTest, RecoverUndoesWhatWasNotCommittedAndSaysWhatTheHostHolds) {
    struct Case {
        std::string name;
        std::string setup;  // shell, after an installation
        int status;
        std::string out;
        bool installed;
    };
    const std::string upgrade_begun = "./installer-cli -e --skip-sections=config " + kMarker;
    // The status tells whether the host ended up sound, not whether a release is there: "none" is
    // a success, while a missing file or a damaged journal gives 1 with the marker still in place.
    const std::vector<Case> cases = {
        {"nothing to do", ":", 0, "installer-cli: installed: 6.9.23869.1147245\n", true},
        {"an upgrade left kept", upgrade_begun, 0, "installer-cli: installed: 6.9.23869.1147245\n",
         true},
        {"nothing installed", "./installer-cli -e " + kMarker, 0,
         "installer-cli: installed: none\n", false},
        {"a file of the release gone", "rm /usr/share/tembrel-frt-agent/bin/frt-agent", 1,
         "installer-cli: error: the installed release 6.9.23869.1147245 lacks "
         "/usr/share/tembrel-frt-agent/bin/frt-agent\n",
         true},
        {"a damaged journal", upgrade_begun + " && sed -i 's/^remove 1 /remove 9 /' " + kJournal, 1,
         "is damaged (line 3: remove 9 ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_unique<Host>();
        install();
        ASSERT_EQ(0, host_->sh(c.setup).status);
        auto result = host_->cli({"--logfile=" + kLog, "--recover"});
        EXPECT_EQ(c.status, result.status) << result.out;
        EXPECT_TRUE(contains(result.out, c.out)) << result.out;
        EXPECT_EQ(c.installed, host_->exists(kMarker));
        // Only a successful recovery promises these. For the upgrade left open, the defaults being
        // back shows that its removal was really undone.
        if (c.status == 0) {
            EXPECT_FALSE(host_->exists(kJournal));
            EXPECT_EQ(c.installed, host_->exists(kDefaults));
        }
    }
    // Wrong usage ends with 2, apart from the 1 of a failed recovery: --recover takes neither a
    // manifest nor a second job.
    EXPECT_EQ(2, host_->cli({"--recover", "Manifest"}).status);
    EXPECT_EQ(2, host_->cli({"--recover", "-i", "Manifest"}).status);
}

TEST_F(RecoveryTest, AnUpgradesFirstRunWhoseInstallerIsGoneUndoesItself) {
    // A release of 10,000 files, so that the removal is still at work when its installer (the
    // shell that holds the run lock for it, as the installer does) is killed.
    std::string manifest = sandbox::read_file(host_->tree() + "/Manifest");
    // All the entries install the same LICENSE under different names, so the tree needs no
    // additional files.
    manifest += "[many]\n- /usr/share/tembrel-frt-agent/many 0755\n";
    for (int i = 0; i < 10000; ++i) {
        manifest += "LICENSE /usr/share/tembrel-frt-agent/many/f" + std::to_string(i) + " 0644\n";
    }
    host_->box().write_tree_file("Manifest", manifest);
    install();
    // Hashes the names in the listing, not the contents; the same hash after each pass means that
    // no file is missing or left over.
    const std::string before = host_->sh("ls -R /usr/share/tembrel-frt-agent | md5sum").out;
    // The installer is killed and reaped, the back-end its child; or it is left a zombie by a
    // parent that never waits, the back-end its grandchild (then only its state tells that it
    // is gone: the back-end's parent stays).
    const std::string job = "./installer-cli --logfile=" + kLog + " -e --skip-sections=config " +
                            kMarker + " & echo $! >$FIXTURE_DIR/holder.cli; wait";
    // The exported holder is this outer shell. In the zombie case an inner shell starts the
    // back-end and outlives the holder, so the back-end sees no change of parent.
    write_file(host_->box().dir() + "/holder.sh",
               "echo $$ >$FIXTURE_DIR/holder\nexport TMB_LOCK_HOLDER=$$\n"
               "if [ \"$1\" = zombie ]; then sh -c '" +
                   job + "'; else " + job + "; fi\n");
    for (const bool zombie : {false, true}) {
        SCOPED_TRACE(zombie ? "a zombie" : "reaped");
        // The shell that started the holder becomes cat, which never waits for it, so the killed
        // holder stays a zombie. Opening the fifo for writing later lets cat end.
        const std::string start =
            zombie ? "mkfifo $FIXTURE_DIR/release; "
                     "sh -c 'sh $FIXTURE_DIR/holder.sh zombie & exec cat $FIXTURE_DIR/release' & "
                   : "sh $FIXTURE_DIR/holder.sh & ";
        // Waits for the journal, so that there is work to undo, and for a holder.cli that is not
        // empty, since the file exists before its number is written. The last test sets the
        // status: 0 only if the back-end has ended.
        auto result = host_->sh(
            "rm -f $FIXTURE_DIR/holder $FIXTURE_DIR/holder.cli $FIXTURE_DIR/release; " + start +
            "n=0; while { [ ! -e " + kJournal +
            " ] || [ ! -s $FIXTURE_DIR/holder.cli ]; } && [ $n -lt 10000000 ]; do "
            "n=$((n + 1)); done; cli=$(cat $FIXTURE_DIR/holder.cli); "
            // Stopped meanwhile, so that the job cannot end before its installer is gone.
            "kill -STOP $cli; kill -9 $(cat $FIXTURE_DIR/holder); kill -CONT $cli; n=0; "
            "while [ -e /proc/$cli ] && [ $n -lt 30000 ]; do sleep 0.01; n=$((n + 1)); done; "
            "[ -p $FIXTURE_DIR/release ] && : >$FIXTURE_DIR/release; [ ! -e /proc/$cli ]");
        ASSERT_EQ(0, result.status) << result.out << result.err;
        EXPECT_EQ(before, host_->sh("ls -R /usr/share/tembrel-frt-agent | md5sum").out);
        EXPECT_TRUE(host_->exists(kDefaults));
        EXPECT_FALSE(host_->exists(kJournal));
        EXPECT_EQ("", host_->leftovers());
        // Both passes use one host and one log, so the count grows from 1 to 2. The second pass
        // starts from the release that the first one restored.
        EXPECT_EQ(zombie ? 2u : 1u,
                  sandbox::count(host_->box().log(), "is gone: the job is undone\n"))
            << host_->box().log().substr(0, 3000);
    }
}

TEST_F(RecoveryTest, TheCheckModeSaysWhatTheNextRunDoesWithAnUnfinishedJob) {
    install();
    auto result = host_->installer({"--check"});
    EXPECT_FALSE(contains(result.out, "warn installed: ")) << result.out;
    ASSERT_EQ(0, host_->cli({"-e", "--skip-sections=config", kMarker}).status);
    // The check only reports; the journal must survive it, as it is read and cut below.
    result = host_->installer({"--check"});
    EXPECT_TRUE(contains(result.out,
                         "ok installed: 6.9.23869.1147245; an upgrade would run\n"
                         "warn installed: an upgrade is half done (the removal of " +
                             kMarker +
                             ", keeping the sections config keeps the release before "
                             "aside); the next run puts that release back first\n"))
        << result.out;
    // Interrupted before its commit: the journal without its last records.
    std::string journal = host_->read(kJournal);
    // Cuts from the last "kept " record to the end, which turns a finished removal into an
    // interrupted one and changes the promised action from putting the release back to undoing the
    // changes.
    journal.erase(journal.rfind("kept "));
    host_->write(kJournal, journal);
    result = host_->installer({"--check"});
    EXPECT_TRUE(contains(result.out, "warn installed: the removal of " + kMarker +
                                         ", keeping the sections config was interrupted before it "
                                         "was done; the next run puts back what it changed\n"))
        << result.out;
    // Built on the shortened journal, with a commit record and a stray line that do not belong to
    // it. The expected text stops before the line number, so it does not depend on the journal's
    // length.
    host_->write(kJournal, journal + "commit ~00000000\nx\n");
    result = host_->installer({"--check"});
    EXPECT_TRUE(
        contains(result.out, "warn installed: the back-end's journal cannot be used (line "))
        << result.out;
}

}  // namespace
