// The planners, the transaction and recovery on a host beneath a temporary root (set_root, as
// installer-cli --root does), without root's rights: what an installation, a removal, an
// upgrade and an interrupted job leave.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/journal.h"
#include "backend/paths.h"
#include "backend/recovery.h"
#include "backend/report.h"
#include "backend/safe_path.h"

namespace {

using namespace backend;

// A file that cannot be opened reads as an empty string, so a match with non-empty text also shows
// that the file is there.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk for the next
// call. Overwriting a file keeps its mode.
void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// lstat does not follow a link in the last place, so a dangling link counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits; -1 for a missing path
// equals no real mode.
int mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// An entry gives the file's name in the tree, its place on the host and its octal mode; "-" in
// place of a name stands for a directory to make. write_release() puts another release number into
// the first line.
const char* const kManifest =
    "release 1.0\n"
    "[program]\n"
    "- /opt/p 0755\n"
    "bin /opt/p/bin 0750\n"
    "data /opt/p/data 0644\n"
    "[config]\n"
    "- /etc/p 0755\n"
    "conf /etc/p/p.conf 0640\n";

// Gives each test an empty host of its own beneath a temporary directory, with the release to
// install in /tree on it. The backend's root is global state, set before a test and put back after
// it, so tests of this fixture cannot share a process in parallel.
class JobsTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it has to be writable and not a
        // pointer to a literal.
        char dir[] = "/tmp/backend-jobs.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        root_ = dir;
        tree_ = root_ + "/tree";
        ASSERT_EQ(0, mkdir(tree_.c_str(), 0755));
        // As installer-cli makes it when it takes the state lock.
        ASSERT_EQ(0, system(("mkdir -p " + root_ + kStateDir).c_str()));
        write_release("1.0", "one");
        ASSERT_FALSE(set_root(root_));
        umask(0);
    }
    void TearDown() override {
        (void)!set_root("/");
        (void)!system(("rm -rf " + root_).c_str());
    }

    // Only the release line and the contents differ between releases; names, places and modes
    // stay. A second call in a test therefore turns the tree into an upgrade, with "bin of two"
    // where "bin of one" was.
    void write_release(const std::string& release, const std::string& content) {
        std::string manifest = kManifest;
        manifest.replace(manifest.find("1.0"), 3, release);
        spit(tree_ + "/Manifest", manifest);
        for (const char* file : {"bin", "data", "conf"}) {
            spit(tree_ + "/" + file, std::string(file) + " of " + content + "\n");
        }
    }

    // One job as installer-cli runs it: recovery first, then the job.
    int run(Job what, const std::string& skip = "") {
        // An installation reads the manifest in the tree, named as seen beneath the root; a
        // removal or recovery reads the marker that the installation left.
        Options o;
        o.job = what;
        o.manifest = what == Job::Install ? "/tree/Manifest" : kMarker;
        o.skip = skip;
        Report report(false, false);
        Recovery recovery;
        // A true result is a failure and ends the run with 1 before the job starts; otherwise what
        // recovery found is handed on to the job.
        if (recover(what, report, recovery, interrupted_)) {
            return 1;
        }
        JobContext job{o, tree_, report, recovery, interrupted_};
        return what == Job::Install  ? run_install(job)
               : what == Job::Remove ? run_remove(job)
                                     : run_recover(job);
    }

    // Backend calls take paths as seen beneath the root, while slurp(), spit(), exists() and
    // mode_of() need the real ones that this returns.
    std::string host(const std::string& path) const { return root_ + path; }

    std::string root_;
    std::string tree_;
    // Stays 0 in these tests: an interrupted job is staged with a hand-written journal and renamed
    // files, not by stopping a running one.
    volatile sig_atomic_t interrupted_ = 0;
};

TEST_F(JobsTest, AnInstallationPutsEveryFileInPlaceWithItsModeAndRecordsIt) {
    ASSERT_EQ(0, run(Job::Install));
    EXPECT_EQ("bin of one\n", slurp(host("/opt/p/bin")));
    EXPECT_EQ(0750, mode_of(host("/opt/p/bin")));
    EXPECT_EQ(0640, mode_of(host("/etc/p/p.conf")));
    EXPECT_EQ(0755, mode_of(host("/opt/p")));
    // The marker is the manifest byte for byte, which is what lets later jobs read it as their
    // manifest.
    EXPECT_EQ(slurp(tree_ + "/Manifest"), slurp(host(kMarker)));
    EXPECT_FALSE(exists(host(kJournal)));
    EXPECT_EQ(0, run(Job::Recover));
}

TEST_F(JobsTest, ARemovalTakesItAllAndKeepsAnEditedConfiguration) {
    ASSERT_EQ(0, run(Job::Install));
    // Changing the content is what sets this file apart: it survives under the .rpmsave name,
    // while the untouched files go with their directory.
    spit(host("/etc/p/p.conf"), "edited\n");
    ASSERT_EQ(0, run(Job::Remove));
    EXPECT_FALSE(exists(host("/opt/p")));
    EXPECT_FALSE(exists(host(kMarker)));
    EXPECT_EQ("edited\n", slurp(host("/etc/p/p.conf.rpmsave")));
    EXPECT_FALSE(exists(host("/etc/p/p.conf")));
    EXPECT_FALSE(exists(host(kJournal)));
}

TEST_F(JobsTest, AnUpgradeReplacesTheReleaseAndAnythingButAnInstallationUndoesItsFirstRun) {
    ASSERT_EQ(0, run(Job::Install));
    spit(host("/etc/p/p.conf"), "edited\n");
    const std::string first = slurp(host(kMarker));

    // The first run of an upgrade is a removal that skips the config section. It returns 0 but
    // leaves its journal, and the next job decides: a recovery undoes it, an installation builds
    // on it.
    ASSERT_EQ(0, run(Job::Remove, "config"));
    EXPECT_FALSE(exists(host("/opt/p/bin")));
    EXPECT_TRUE(exists(host(kJournal)));
    EXPECT_EQ(0, run(Job::Recover));  // undone: the first release back
    EXPECT_EQ("bin of one\n", slurp(host("/opt/p/bin")));
    EXPECT_EQ(first, slurp(host(kMarker)));

    // The same first run again, now followed by an installation from a changed tree. The journal
    // is gone at the end, and the edited configuration stays although release 2.0 brings a
    // different one.
    ASSERT_EQ(0, run(Job::Remove, "config"));
    write_release("2.0", "two");
    ASSERT_EQ(0, run(Job::Install));
    EXPECT_EQ("bin of two\n", slurp(host("/opt/p/bin")));
    EXPECT_EQ("edited\n", slurp(host("/etc/p/p.conf")));
    EXPECT_EQ(slurp(tree_ + "/Manifest"), slurp(host(kMarker)));
    EXPECT_FALSE(exists(host(kJournal)));
}

TEST_F(JobsTest, UndoingAnInterruptedReinstallationPutsTheReplacedFilesBack) {
    ASSERT_EQ(0, run(Job::Install));
    // A re-installation stopped between its two renames: the old file aside, the new one
    // written beside, nothing under the name itself; and one whose new file was not renamed.
    const std::string bin = host("/opt/p/bin");
    // The number given to kept_path() and temp_path() must be that of the file's journal record,
    // here 2 for bin and 3 for data, or recovery would look for other names.
    ASSERT_EQ(0, rename(bin.c_str(), host(kept_path("/opt/p/bin", 2)).c_str()));
    spit(host(temp_path("/opt/p/bin", 2)), "half");
    spit(host(temp_path("/opt/p/data", 3)), "half");
    // No Commit record ends this list, so recovery has to undo the job and not finish it.
    const std::vector<Record> records = {{Op::Run, 0, "installation from /tree/Manifest", 0},
                                         {Op::Dir, 1, "/opt/p", 0},
                                         {Op::Replace, 2, "/opt/p/bin", 0},
                                         {Op::Replace, 3, "/opt/p/data", 0}};
    ASSERT_EQ("", create_journal(records).why());
    ASSERT_EQ(0, run(Job::Recover));
    // The old bin comes back by its kept copy, still with mode 0750, since a rename does not
    // change the mode. data was never moved aside, so its old content must simply remain.
    EXPECT_EQ("bin of one\n", slurp(bin));
    EXPECT_EQ(0750, mode_of(bin));
    EXPECT_EQ("data of one\n", slurp(host("/opt/p/data")));
    EXPECT_FALSE(exists(host(temp_path("/opt/p/bin", 2))));
    EXPECT_FALSE(exists(host(kJournal)));
}

TEST_F(JobsTest, RecoverFinishesACommittedJobAndRefusesAReleaseWithAFileMissing) {
    ASSERT_EQ(0, run(Job::Install));
    // A removal that committed: what it kept aside goes; the record goes last.
    const std::string data = host("/opt/p/data");
    ASSERT_EQ(0, rename(data.c_str(), host(kept_path("/opt/p/data", 1)).c_str()));
    // The closing Commit record makes recovery go forward: the kept copy of data is deleted, not
    // put back.
    ASSERT_EQ("", create_journal({{Op::Run, 0, "removal of " + std::string(kMarker), 0},
                                  {Op::Remove, 1, "/opt/p/data", 0},
                                  {Op::Commit, 0, "", 0}})
                      .why());
    EXPECT_EQ(1, run(Job::Recover));  // the release's marker stays, and lacks its data
    EXPECT_FALSE(exists(host(kept_path("/opt/p/data", 1))));
    EXPECT_FALSE(exists(host(kJournal)));
}

TEST_F(JobsTest, FinishingAJobKeepsADirectoryMarkedToGoOnlyWhenALaterChangeUsesItAgain) {
    struct Case {
        const char* dir;
        Op before;  // a change before its Rmdir record (Run: none)
        Op after;   // one after it
        const char* after_path;
        bool stays;
    };
    // Op::Run stands for "no record" in a case. "/name-alike2" would catch a comparison by prefix
    // only, and the last case shows that a new file inside the directory does not count as using
    // the directory itself.
    const std::vector<Case> cases = {
        {"/used-as-it-is", Op::Run, Op::Dir, "/used-as-it-is", true},
        {"/its-mode-set", Op::Run, Op::Chmod, "/its-mode-set", true},
        {"/made-again", Op::Run, Op::Mkdir, "/made-again", true},
        {"/made-before", Op::Mkdir, Op::Run, "", false},
        {"/used-before", Op::Dir, Op::Run, "", false},
        {"/name-alike", Op::Run, Op::Dir, "/name-alike2", false},
        {"/a-file-of-it-later", Op::Run, Op::New, "/a-file-of-it-later/f", false},
    };
    // The cases share one journal, gathered in three parts so that every "before" record precedes
    // all Rmdir records and every "after" record follows them. The numbers are given case by case,
    // so they run 4, 5, then zeros, then 1, 2, 3, 6, 7; it is the place in the list that makes a
    // change earlier or later.
    std::vector<Record> before, marked, after;
    long n = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(0, mkdir(host(c.dir).c_str(), 0755));
        if (c.before != Op::Run) {
            before.push_back({c.before, n++, c.dir, 0755});
        }
        marked.push_back({Op::Rmdir, 0, c.dir, 0});
        if (c.after != Op::Run) {
            after.push_back({c.after, n++, c.after_path, 0755});
        }
    }
    std::vector<Record> records = {{Op::Run, 0, "removal of /tree/Manifest", 0}};
    for (const auto* part : {&before, &marked, &after}) {
        records.insert(records.end(), part->begin(), part->end());
    }
    records.push_back({Op::Commit, 0, "", 0});
    ASSERT_EQ("", create_journal(records).why());
    Report report(false, false);
    // Called directly, not through run(), so that only the finishing of the journal is tested,
    // without a job after it.
    ASSERT_EQ("", complete(records, report, interrupted_).why());
    for (const Case& c : cases) {
        EXPECT_EQ(c.stays, exists(host(c.dir))) << c.dir;
    }
    EXPECT_FALSE(exists(host(kJournal)));
}

TEST_F(JobsTest, ALinkOfTheHostLeadsToItsTargetBeneathTheRootNeverOutOfIt) {
    ASSERT_EQ(0, mkdir(host("/usr").c_str(), 0755));
    ASSERT_EQ(0, mkdir(host("/usr/opt").c_str(), 0755));
    // The link's target is absolute, so followed by the system it would lead to the machine's own
    // /usr/opt; the backend must take it as starting at the temporary root.
    ASSERT_EQ(0, symlink("/usr/opt", host("/opt").c_str()));
    ASSERT_EQ(0, run(Job::Install));
    EXPECT_EQ("bin of one\n", slurp(host("/usr/opt/p/bin")));
    // Deliberately without host(): this looks at the real machine, where nothing may have been
    // written.
    EXPECT_FALSE(exists("/usr/opt/p/bin"));
    ASSERT_EQ(0, run(Job::Remove));
    EXPECT_FALSE(exists(host("/usr/opt/p")));
}

TEST_F(JobsTest, RemoveDirTellsANonEmptyDirectoryFromAFailure) {
    ASSERT_EQ(0, mkdir(host("/empty").c_str(), 0755));
    ASSERT_EQ(0, mkdir(host("/full").c_str(), 0755));
    spit(host("/full/f"), "f");
    spit(host("/file"), "f");
    struct Case {
        const char* path;
        bool fails;
        int code;
        bool stays;
    };
    // A missing directory counts as removed, with code 0. The other failures carry their errno, so
    // a caller can tell a directory still in use (ENOTEMPTY) from a path that is no directory
    // (ENOTDIR).
    for (const Case& c :
         {Case{"/missing", false, 0, false}, Case{"/empty", false, 0, false},
          Case{"/full", true, ENOTEMPTY, true}, Case{"/file", true, ENOTDIR, true}}) {
        SCOPED_TRACE(c.path);
        const Error why = remove_dir(c.path);
        EXPECT_EQ(c.fails, static_cast<bool>(why));
        EXPECT_EQ(c.code, why.code());
        EXPECT_EQ(c.stays, exists(host(c.path)));
    }
    // The message names the path beneath the root, without the temporary directory; its ending is
    // the system's error text, in English as in the C locale.
    EXPECT_EQ("cannot remove the directory /full: Directory not empty", remove_dir("/full").why());
}

}  // namespace
