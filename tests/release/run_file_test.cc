// The .run on a host with hostile local users. In the test's own mount namespace, with a /tmp
// of its own, another user (nobody) gets its go at the moment the .run's checks are past: it can
// neither swap the checked tree for its own nor slip a folder or a link in where --target puts
// the tree. A .run cut short never ends 0, every failure names its cause, and once the installer
// has ended its status is the .run's. The releases here carry a shell script as their installer
// (all that the .run needs of a tree); release_signature_test.cc runs the real one.
#include <sys/stat.h>

#include <sstream>

#include "e2e/medium_fixtures.h"
#include "exec/shell_quote.h"
#include "release/release_fixtures.h"

namespace {

using medium::contains;
using release::kName;
using sandbox::in_order;

const std::string kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Binds the sandbox's directory, which lives under /tmp, aside for each_in_private_tmp.
const std::string kKeepTheBox =
    "box=$FIXTURE_DIR; mkdir -p /run/box && mount --bind \"$box\" /run/box || exit 77\n";

// A fresh tmpfs on /tmp, sticky and open to all as on a host, with the sandbox's directory bound
// back into it; /tmp/sync is where the installer's stand-in and the other user meet.
const std::string kPrivateTmp =
    "mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -p \"$box\" && "
    "mount --bind /run/box \"$box\" && mkdir -m 0777 /tmp/sync || exit 77\n";

// The maker's installer. Its check of the tree (`check`, after a line in /tmp/sync/log) and a
// run (`run`, after saying where it ran) see their tree's top in $top.
std::string installer(const std::string& check, const std::string& run = "") {
    return "#!/bin/sh\n"
           "top=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
           "if [ \"$1\" = --verify-release ]; then\n"
           "    echo \"checked $top\" >>/tmp/sync/log\n" +
           check +
           "\n"
           "fi\n"
           "echo \"the maker's installer ran in $top\"\n" +
           run + "\n";
}

// A check that finds the tree as signed. When the other user waits (attacker()), it first tells
// it where the tree is and waits for it to have done its worst: the .run's own checks are past.
const std::string kCheckWithTheOtherUser =
    "if [ -p /tmp/sync/ready ]; then\n"
    "    timeout 120 sh -c 'echo \"$0\" >/tmp/sync/ready && read -r go </tmp/sync/done' \"$top\"\n"
    "fi\n"
    "echo 'ok medium: as signed'\n"
    "exit 0";

// nobody in the background: given the tree's top ($top, $dir the directory above it), it runs
// `act` and gives the check its go; what it says lands in /tmp/sync/attack. stop_attacker
// ends it when the .run never came so far.
std::string attacker(const std::string& act) {
    return "mkfifo -m 0666 /tmp/sync/ready /tmp/sync/done || exit 77\n" + kNobody +
           "sh -c 'read -r top </tmp/sync/ready; dir=${top%/*}; " + act +
           "; echo go >/tmp/sync/done' >/tmp/sync/attack 2>&1 &\n"
           "attacker=$!\n";
}
const std::string kStopAttacker = "kill \"$attacker\" 2>/dev/null\n";

// The other user's own installer in place of the maker's, when it can put it there.
const std::string kSwapTheTree =
    "mv \"$dir\" \"$dir.was\" && mkdir -p \"$top/bin\" && "
    "printf \"#!/bin/sh\\necho pwned >/etc/pwned\\n\" >\"$top/bin/install\" && "
    "chmod 0755 \"$top/bin/install\" && echo \"swapped $dir\"";

// What the .run left of its own under /tmp (outside the sandbox's directory).
const std::string kLeft =
    "find /tmp -path \"$box\" -prune -o -name '" + kName + ".*' -print | sed 's/^/left /'\n";

class RunFileTest : public medium::HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        SANDBOX_REQUIRE_TOOL("setpriv", "the other user is nobody");
        run_ = make_run("release", installer(kCheckWithTheOtherUser));
    }

    // The .run of a tree whose bin/install is `install`, in the sandbox's directory `where`.
    std::string make_run(const std::string& where, const std::string& install) const {
        const std::string top = host_->box().dir() + "/" + where + "/" + kName;
        release::run_here("rm -rf " + shell_quote(top) + " && mkdir -p " +
                          shell_quote(top + "/bin"));
        medium::write_file(top + "/bin/install", install);
        (void)chmod((top + "/bin/install").c_str(), 0755);
        return release::pack_run(top, host_->box().dir() + "/" + where + "/" + kName + ".run");
    }

    // Each of `scripts` run by root in the sandbox, each with a /tmp of its own, in one run (a
    // mount namespace is slow to go on a loaded machine); what each said and its status.
    std::vector<sandbox::RunResult> each_in_private_tmp(
        const std::vector<std::string>& scripts) const {
        const std::string dir = host_->box().dir();
        std::string all = kKeepTheBox;
        for (size_t i = 0; i < scripts.size(); ++i) {
            const std::string files = "\"$box/case." + std::to_string(i);
            all += kPrivateTmp + "(\n" + scripts[i] + "\n) >" + files + ".out\" 2>" + files +
                   ".err\"; echo $? >" + files + ".rc\"\numount -l /tmp || exit 77\n";
        }
        auto whole = host_->sh(all);
        EXPECT_EQ(0, whole.status) << whole.out << whole.err;
        std::vector<sandbox::RunResult> results;
        for (size_t i = 0; i < scripts.size(); ++i) {
            const std::string files = dir + "/case." + std::to_string(i);
            sandbox::RunResult result;
            result.out = sandbox::read_file(files + ".out");
            result.err = sandbox::read_file(files + ".err");
            const std::string rc = sandbox::read_file(files + ".rc");
            result.status = rc.empty() ? -1 : std::stoi(rc);
            results.push_back(result);
        }
        return results;
    }

    sandbox::RunResult in_private_tmp(const std::string& script) const {
        return each_in_private_tmp({script})[0];
    }

    // TMPDIR set to `tmpdir` for a command, or unset when empty.
    static std::string with_tmpdir(const std::string& tmpdir) {
        return tmpdir.empty() ? "env -u TMPDIR " : "env TMPDIR=" + shell_quote(tmpdir) + " ";
    }

    // The lines that the .run `run` says on standard error.
    static std::string said(const std::string& run, const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) {
            text += run + ": " + line + "\n";
        }
        return text;
    }

    std::string run_;
};

// root's TMPDIR, kept by su or sudo -E, may be a folder that another user can change: the .run
// unpacks only where nobody else can rename or replace anything, and runs what it checked.
TEST_F(RunFileTest, TheRunUnpacksOnlyWhereNoOtherUserCanChangeAnything) {
    struct Place {
        const char* name;
        std::string setup;        // as root, in the private /tmp
        std::string tmpdir;       // empty: unset
        std::string unpacked_in;  // empty: refused
        std::vector<std::string> said;
    };
    const std::string instead = "; under /tmp instead";
    const std::string refused = "no safe place to unpack the release: ";
    const std::string nowhere = " (TMPDIR sets another place); nothing was started";
    const std::vector<Place> places = {
        {"another user's folder",
         "mkdir /tmp/u && chown 65534 /tmp/u",
         "/tmp/u",
         "/tmp",
         {"not unpacking under TMPDIR /tmp/u: /tmp/u belongs to user 65534" + instead}},
        {"root's, open to all, not sticky",
         "mkdir -m 0777 /tmp/w",
         "/tmp/w",
         "/tmp",
         {"not unpacking under TMPDIR /tmp/w: /tmp/w can be written by other users "
          "(drwxrwxrwx)" +
          instead}},
        {"root's, open to another group",
         "mkdir -m 0775 /tmp/g && chgrp 65534 /tmp/g",
         "/tmp/g",
         "/tmp",
         {"not unpacking under TMPDIR /tmp/g: /tmp/g can be written by other users "
          "(drwxrwxr-x)" +
          instead}},
        {"root's, in another user's folder",
         "mkdir -p /tmp/u/r && chown 65534 /tmp/u",
         "/tmp/u/r",
         "/tmp",
         {"not unpacking under TMPDIR /tmp/u/r: /tmp/u belongs to user 65534" + instead}},
        {"another user's link to a folder of root's",
         "mkdir /tmp/r && " + kNobody + "ln -s /tmp/r /tmp/l",
         "/tmp/l",
         "/tmp/r",
         {}},
        {"root's own", "mkdir /tmp/r", "/tmp/r", "/tmp/r", {}},
        {"unset", "", "", "/tmp", {}},
        {"not there",
         "",
         "/tmp/none",
         "/tmp",
         {"not unpacking under TMPDIR /tmp/none: it is not a directory" + instead}},
        {"unset, /tmp open to all and not sticky",
         "chmod 0777 /tmp",
         "",
         "",
         {refused + "/tmp can be written by other users (drwxrwxrwx)" + nowhere}},
        {"another user's, and /tmp another user's",
         "mkdir /tmp/u && chown 65534 /tmp/u /tmp && chmod 0755 /tmp",
         "/tmp/u",
         "",
         {"not unpacking under TMPDIR /tmp/u: /tmp/u belongs to user 65534" + instead,
          refused + "/tmp belongs to user 65534" + nowhere}},
    };
    std::vector<std::string> scripts;
    for (const auto& place : places) {
        scripts.push_back((place.setup.empty() ? "" : place.setup + " || exit 77\n") +
                          attacker(kSwapTheTree) + with_tmpdir(place.tmpdir) + "sh " +
                          shell_quote(run_) + " -- -i\necho \"status $?\"\n" + kStopAttacker +
                          "cat /tmp/sync/attack /tmp/sync/log 2>/dev/null\n" + kLeft);
    }
    const auto results = each_in_private_tmp(scripts);
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& place = places[i];
        const sandbox::RunResult& result = results[i];
        const std::string& run = run_;
        SCOPED_TRACE(place.name);
        EXPECT_EQ(said(run, place.said), result.err);
        EXPECT_FALSE(host_->exists("/etc/pwned"));
        EXPECT_FALSE(contains(result.out, "swapped")) << result.out;
        EXPECT_FALSE(contains(result.out, "left ")) << result.out;
        if (place.unpacked_in.empty()) {
            EXPECT_EQ("status 1\n", result.out);
        } else {
            EXPECT_TRUE(in_order(result.out, {"the maker's installer ran in " + place.unpacked_in +
                                                  "/" + kName + ".",
                                              "status 0\n"}));
        }
    }
}

// --target DIR: whatever another user puts at DIR while the release is unpacked and checked
// stays as it is, and nothing lands in it or behind it; a DIR that cannot be made safely is
// refused before anything is unpacked.
TEST_F(RunFileTest, TheTargetIsPutInPlaceByARenameThatNeitherReplacesNorFollows) {
    struct Target {
        const char* name;
        std::string setup;  // as root, in the private /tmp
        std::string act;    // the other user's, once the .run's checks are past
        std::string target;
        int status;
        std::string said;
        std::string after;  // shell commands whose output is `facts`
        std::string facts;
    };
    const std::string meanwhile =
        " was made by someone else meanwhile: not replaced, nothing was unpacked there";
    const std::string nothing = "; nothing was unpacked";
    const std::vector<Target> targets = {
        {"another user's link to /etc, made meanwhile", "", "ln -s /etc /tmp/t", "/tmp/t", 1,
         "--target /tmp/t" + meanwhile, "readlink /tmp/t", "/etc\n"},
        {"another user's empty folder, made meanwhile", "", "mkdir /tmp/t", "/tmp/t", 1,
         "--target /tmp/t" + meanwhile, "ls -A /tmp/t; stat -c %u /tmp/t", "65534\n"},
        {"in a folder of root's", "mkdir /tmp/r", "", "/tmp/r/t", 0, "unpacked into /tmp/r/t",
         "ls -A /tmp/r; ls /tmp/r/t/bin", "t\ninstall\n"},
        {"in the sticky /tmp, with a slash at the end", "", "", "/tmp/t/", 0,
         "unpacked into /tmp/t/", "ls /tmp/t/bin", "install\n"},
        {"in a folder that is not there", "", "", "/tmp/none/t", 2,
         "--target /tmp/none/t: the directory /tmp/none does not exist" + nothing, "", ""},
        {"in a file", "touch /tmp/f", "", "/tmp/f/t", 2,
         "--target /tmp/f/t: /tmp/f is not a directory" + nothing, "", ""},
        {"in another user's folder", "mkdir /tmp/u && chown 65534 /tmp/u", "", "/tmp/u/t", 2,
         "--target /tmp/u/t: /tmp/u belongs to user 65534, so another user could change the "
         "release there" +
             nothing,
         "ls -A /tmp/u", ""},
        {"there already", "mkdir /tmp/t", "", "/tmp/t", 2,
         "--target needs a directory that does not exist yet: /tmp/t", "ls -A /tmp/t", ""},
    };
    std::vector<std::string> scripts;
    for (const auto& target : targets) {
        scripts.push_back((target.setup.empty() ? "" : target.setup + " || exit 77\n") +
                          (target.act.empty() ? "" : attacker(target.act)) + "env TMPDIR=/tmp sh " +
                          shell_quote(run_) + " --target " + shell_quote(target.target) +
                          "\necho \"status $?\"\n" + (target.act.empty() ? "" : kStopAttacker) +
                          kLeft + "echo facts\n" + target.after +
                          "\ncat /tmp/sync/log 2>/dev/null\n");
    }
    const auto results = each_in_private_tmp(scripts);
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& target = targets[i];
        const sandbox::RunResult& result = results[i];
        const std::string& run = run_;
        SCOPED_TRACE(target.name);
        EXPECT_EQ(said(run, {target.said}), result.err);
        EXPECT_TRUE(contains(
            result.out, "status " + std::to_string(target.status) + "\nfacts\n" + target.facts))
            << result.out;
        // Nothing was unpacked for a DIR refused at once; nothing landed through a link.
        EXPECT_EQ(target.status == 2, !contains(result.out, "checked ")) << result.out;
        EXPECT_FALSE(host_->exists("/etc/" + kName));
    }
}

// The file cut at each line end and in the middle of each line of its script, and in its
// payload: never status 0, nothing started. Only a file cut within its first line, `#!/bin/sh`,
// is a comment to sh.
TEST_F(RunFileTest, ARunCutShortNeverEndsZero) {
    const std::string whole = sandbox::read_file(run_);
    const size_t line_pos = whole.find("\npayload_line='");
    ASSERT_NE(std::string::npos, line_pos);
    const int payload_line = std::stoi(whole.substr(line_pos + 15));
    size_t stub = 0;
    for (int line = 1; line < payload_line; ++line) {
        stub = whole.find('\n', stub) + 1;
    }
    std::vector<size_t> cuts;
    for (size_t start = 0, end; (end = whole.find('\n', start)) < stub; start = end + 1) {
        for (size_t cut : {(start + end) / 2, end + 1}) {
            if (cut > whole.find('\n') + 1) {
                cuts.push_back(cut);
            }
        }
    }
    const size_t payload = whole.size() - stub;
    const std::vector<size_t> payload_cuts = {stub, stub + 1, stub + payload / 2, whole.size() - 1};
    cuts.insert(cuts.end(), payload_cuts.begin(), payload_cuts.end());
    std::string list;
    for (size_t cut : cuts) {
        list += " " + std::to_string(cut);
    }
    auto result = in_private_tmp(
        "for n in" + list + "; do head -c \"$n\" " + shell_quote(run_) +
        " >/tmp/sync/cut.run && env TMPDIR=/tmp sh /tmp/sync/cut.run -- -i "
        ">>/tmp/sync/cut.out 2>/tmp/sync/cut.err; echo \"$n $? $(tail -n 1 /tmp/sync/cut.err)\"; "
        "done\ncat /tmp/sync/cut.out /tmp/sync/log 2>/dev/null\n" +
        kLeft);
    std::istringstream lines(result.out);
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line)) {
        size_t cut = 0;
        int status = -1;
        std::istringstream words(line);
        if (!(words >> cut >> status)) {
            ADD_FAILURE() << "ran or left something: " << line;
            continue;
        }
        ++seen;
        EXPECT_NE(0, status) << "cut at byte " << cut << ": " << line;
        if (cut >= stub) {
            EXPECT_EQ(1, status) << line;
            EXPECT_TRUE(contains(line, "/tmp/sync/cut.run: the file is damaged: its release has " +
                                           std::to_string(cut - stub) + " bytes, not " +
                                           std::to_string(payload) +
                                           " (truncated?); nothing was started"))
                << line;
        }
    }
    EXPECT_EQ(cuts.size(), seen) << result.out << result.err;
}

// Each way that the .run's own part can fail, with the cause it names; nothing of the release
// was started and nothing is left. The check's verdict decides: a `fail` is refused whatever
// status comes with it.
TEST_F(RunFileTest, EachFailureNamesItsCause) {
    struct Failure {
        const char* name;
        std::string setup;  // as root, in the private /tmp
        std::string tmpdir;
        std::string check;
        std::vector<std::string> said;  // in this order on standard error
    };
    const std::string started = "; nothing was started\n";
    const std::string in_nx = "/tmp/nx/" + kName + ".";
    const std::string in_full = "/tmp/full/" + kName + ".";
    const std::vector<Failure> failures = {
        {"its check killed",
         "",
         "/tmp",
         "kill -KILL $$",
         {": its check of the release (bin/install --verify-release) was ended by signal 9 "
          "(KILL)" +
          started}},
        {"its check ends 3 and says nothing",
         "",
         "/tmp",
         "exit 3",
         {": its check of the release (bin/install --verify-release) ended with status 3" +
          started}},
        {"its check fails it",
         "",
         "/tmp",
         "echo 'fail medium: not signed by the key'; exit 1",
         {": fail medium: not signed by the key" + started}},
        {"its check says fail and ends 0",
         "",
         "/tmp",
         "echo 'fail medium: not signed by the key'; exit 0",
         {": fail medium: not signed by the key" + started}},
        {"no program may run under TMPDIR",
         "mkdir /tmp/nx && mount -t tmpfs -o noexec,mode=0755 tmpfs /tmp/nx",
         "/tmp/nx",
         kCheckWithTheOtherUser,
         {": its installer could not be started in " + in_nx,
          " (may programs run under /tmp/nx? TMPDIR sets another place.)" + started}},
        {"TMPDIR full",
         "mkdir /tmp/full && mount -t tmpfs -o size=64k,mode=0755 tmpfs /tmp/full && "
         "{ dd if=/dev/zero of=/tmp/full/filler bs=1k count=100 2>/dev/null; true; }",
         "/tmp/full",
         kCheckWithTheOtherUser,
         {": cannot write the release into " + in_full,
          " (is its file system full? TMPDIR sets another place.)" + started}},
    };
    std::vector<std::string> scripts;
    std::vector<std::vector<std::string>> saids;
    for (size_t i = 0; i < failures.size(); ++i) {
        const Failure& failure = failures[i];
        const std::string run = make_run("failure" + std::to_string(i), installer(failure.check));
        scripts.push_back((failure.setup.empty() ? "" : failure.setup + " || exit 77\n") +
                          with_tmpdir(failure.tmpdir) + "sh " + shell_quote(run) +
                          " -- -i\necho \"status $?\"\n" + kLeft);
        saids.emplace_back();
        for (const auto& piece : failure.said) {
            saids.back().push_back(piece[0] == ':' ? run + piece : piece);
        }
    }
    const auto results = each_in_private_tmp(scripts);
    for (size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].name);
        const sandbox::RunResult& result = results[i];
        const std::vector<std::string>& said = saids[i];
        EXPECT_TRUE(in_order(result.err, said));
        EXPECT_EQ("status 1\n", result.out);
    }
}

// Once the installer has ended, its status is the .run's: a signal to the process group during
// the clean-up (sent here by the clean-up's first rm, a stand-in first on PATH) or one to the
// .run alone while the installer runs changes it not, and the clean-up is done.
TEST_F(RunFileTest, TheInstallersStatusIsTheRunsOnceItHasEnded) {
    const std::string rm =
        "mkdir /tmp/bin && printf '#!/bin/sh\\n"
        "[ -e /tmp/sync/ended ] && mkdir /tmp/sync/signalled 2>/dev/null && kill -TERM 0\\n"
        "exec /bin/rm \"$@\"\\n' >/tmp/bin/rm && chmod 0755 /tmp/bin/rm || exit 77\n";
    const std::vector<std::tuple<const char*, std::string, int>> cases = {
        {"a group SIGTERM in the clean-up after 0", "mkdir /tmp/sync/ended; exit 0", 0},
        {"a group SIGTERM in the clean-up after 10", "mkdir /tmp/sync/ended; exit 10", 10},
        {"SIGTERM to the .run alone, the installer ends 0", "kill -TERM $PPID; exit 0", 0},
        {"SIGHUP to the .run alone, the installer ends 10", "kill -HUP $PPID; exit 10", 10},
    };
    std::vector<std::string> scripts;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string run = make_run("ending" + std::to_string(i),
                                         installer(kCheckWithTheOtherUser, std::get<1>(cases[i])));
        scripts.push_back(rm + "PATH=/tmp/bin:$PATH TMPDIR=/tmp setsid -w sh " + shell_quote(run) +
                          " -- -i\necho \"status $?\"\n" + kLeft);
    }
    const auto results = each_in_private_tmp(scripts);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, ending, status] = cases[i];
        SCOPED_TRACE(name);
        const sandbox::RunResult& result = results[i];
        EXPECT_TRUE(in_order(result.out, {"the maker's installer ran in /tmp/" + kName + ".",
                                          "\nstatus " + std::to_string(status) + "\n"}));
        EXPECT_FALSE(contains(result.out, "left ")) << result.out;
        EXPECT_EQ("", result.err);
    }
}

// --help fits 80 columns; the .run names itself as it was started, whatever its file is called.
TEST_F(RunFileTest, TheRunSaysWhatItIsByTheNameItWasStartedAs) {
    const std::string dir = run_.substr(0, run_.rfind('/'));
    auto result =
        host_->sh("cd " + shell_quote(dir) + " && sh " + kName + ".run --help && cp " + kName +
                  ".run other.run && sh other.run --bogus; sh ./other.run --target");
    EXPECT_TRUE(in_order(result.out, {"Usage: sh " + kName + ".run [OPTION]\n  or:  sh " + kName +
                                      ".run -- INSTALLER-OPTION...\n"}));
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_TRUE(in_order(result.err, {"other.run: unknown option --bogus (the installer's options "
                                      "follow --)\nUsage: sh other.run [OPTION]\n",
                                      "\n./other.run: --target needs a directory\n"}));
}

}  // namespace
