// installer/pm.sh, the real package-manager script of the medium: its check against the
// machine's own package database, and its installation with stand-ins for the package
// managers (a lock held by another process, failed mandatory and optional packages). Then what
// the installer makes of a pm.sh whose output is not what it promises: huge, holding escape
// sequences or only blanks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

bool dpkg_installed(const std::string& package) {
    std::string cmd = "[ \"$(dpkg-query -W -f='${db:Status-Status}' " + shell_quote(package) +
                      " 2>/dev/null)\" = installed ]";
    return system(cmd.c_str()) == 0;
}

// The stand-in package database: dpkg-query knows the packages listed in $FIXTURE_DIR/installed,
// and apt-get adds to them, except those whose names end in -unavailable, or in -locked (the
// dpkg lock is held by another process then).
const char* const kDpkgQuery =
    "for last in \"$@\"; do :; done\n"
    "if grep -qx -- \"$last\" \"$FIXTURE_DIR/installed\" 2>/dev/null; then\n"
    "    printf installed; exit 0\n"
    "fi\n"
    "echo \"dpkg-query: no packages found matching $last\" >&2; exit 1\n";
const char* const kAptGet =
    "for last in \"$@\"; do :; done\n"
    "readlink /proc/$$/fd/0 >>\"$FIXTURE_DIR/apt-stdin\"\n"
    "echo \"${DEBIAN_FRONTEND:-unset}\" >>\"$FIXTURE_DIR/apt-frontend\"\n"
    "case \" $* \" in\n"
    "    *' install '*)\n"
    "        case $last in *-unavailable)\n"
    "            echo \"E: Unable to locate package $last\"; exit 100 ;;\n"
    "        *-locked)\n"
    "            echo \"E: Could not get lock /var/lib/dpkg/lock-frontend\"; exit 100 ;;\n"
    "        esac\n"
    "        echo \"Setting up $last ...\"; echo \"$last\" >>\"$FIXTURE_DIR/installed\" ;;\n"
    "esac\n";

class PmTest : public HostTest {
  protected:
    void packages(const std::string& list) const {
        host_->box().write_tree_file("installer/packages/frt", list);
    }

    sandbox::RunResult pm(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& stdin_text = "") const {
        std::vector<std::string> command = {host_->tree() + "/installer/pm.sh"};
        command.insert(command.end(), args.begin(), args.end());
        return host_->run(command, env, stdin_text);
    }

    sandbox::RunResult install(const std::map<std::string, std::string>& env = {},
                               const std::string& stdin_text = "") const {
        return pm({"--install", "frt", "--logfile", kLog}, env, stdin_text);
    }

    // dpkg-query and apt-get as stand-ins, with `installed` in the database.
    void package_database(const std::string& installed) const {
        host_->shim("dpkg-query");
        host_->box().script("dpkg-query", kDpkgQuery);
        host_->box().script("apt-get", kAptGet);
        write_file(host_->box().dir() + "/installed", installed);
    }

    std::vector<std::string> apt_installs() const {
        std::vector<std::string> names;
        for (const auto& call : host_->box().calls("apt-get")) {
            size_t at = call.find("[install] [");
            if (at != std::string::npos) {
                names.push_back(call.substr(at + 11, call.find(']', at + 11) - at - 11));
            }
        }
        return names;
    }
};

TEST_F(PmTest, CheckListsWhatTheRealPackageDatabaseLacksMandatoryFirst) {
    if (system("command -v dpkg-query >/dev/null") != 0) {
        GTEST_SKIP() << "needs dpkg-query";
    }
    packages(
        "# comment\n"
        "o dpkg dpkg\n"
        "o tmb-absent-optional tmb-absent-optional\n"
        "\n"
        "m coreutils coreutils\n"
        "m tmb-absent-mandatory tmb-absent-mandatory\n"
        "m - tmb-rpm-only\n");
    auto result = pm({"--check", "frt"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("m tmb-absent-mandatory\no tmb-absent-optional\n", result.out);
    EXPECT_EQ("", result.err);

    // Without a package manager the same list is what must be installed by hand.
    result = pm({"--check", "frt"}, {{"TMB_PM_MANAGER", "none"}});
    EXPECT_EQ(124, result.status);
    EXPECT_EQ("m tmb-absent-mandatory\no tmb-absent-optional\n", result.out);
    result = pm({"--install", "frt", "--logfile", kLog}, {{"TMB_PM_MANAGER", "none"}});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("m tmb-absent-mandatory\n", result.out);
    EXPECT_TRUE(host_->box().calls("apt-get").empty());

    // Nothing missing: nothing printed, also without a package manager.
    packages("m coreutils coreutils\no dpkg dpkg\n");
    for (const char* manager : {"apt", "none"}) {
        result = pm({"--check", "frt"}, {{"TMB_PM_MANAGER", manager}});
        EXPECT_EQ(0, result.status) << manager;
        EXPECT_EQ("", result.out) << manager;
        result = install({{"TMB_PM_MANAGER", manager}});
        EXPECT_EQ(0, result.status) << manager;
        EXPECT_EQ("", result.out) << manager;
    }
    EXPECT_TRUE(host_->box().calls("apt-get").empty());
}

TEST_F(PmTest, TheShippedListNamesRealPackages) {
    if (system("command -v dpkg-query >/dev/null") != 0) {
        GTEST_SKIP() << "needs dpkg-query";
    }
    auto result = pm({"--check", "frt"});
    ASSERT_EQ(0, result.status) << result.out;
    std::istringstream lines(result.out);
    std::string line;
    bool optional_seen = false;
    while (std::getline(lines, line)) {
        ASSERT_GT(line.size(), 2u);
        ASSERT_TRUE(line[0] == 'm' || line[0] == 'o') << line;
        EXPECT_EQ(' ', line[1]) << line;
        EXPECT_FALSE(line[0] == 'm' && optional_seen) << "mandatory after optional: " << line;
        optional_seen = optional_seen || line[0] == 'o';
        EXPECT_FALSE(dpkg_installed(line.substr(2))) << line;
    }
    const std::string list = sandbox::read_file(host_->tree() + "/installer/packages/frt");
    for (const char* package : {"tar", "gzip", "rsync", "qemu-utils"}) {
        EXPECT_EQ(!dpkg_installed(package),
                  result.out.find(" " + std::string(package) + "\n") != std::string::npos)
            << package;
    }
    EXPECT_TRUE(contains(list, "qemu-utils   qemu-img")) << list;
}

TEST_F(PmTest, BadCallsAndBadListsFailWithAMessageOnStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string list;
        std::string message;
    };
    const std::string good = "m coreutils coreutils\n";
    const std::vector<Case> cases = {
        {{"--check", "../frt"}, {}, good, "bad product codename '../frt'"},
        {{"--check", "other"}, {}, good, "no package list for the product 'other'"},
        {{"--check"}, {}, good, "--check needs a product codename"},
        {{"--install", "frt"}, {}, good, "--install needs --logfile PATH"},
        {{"--remove", "frt"}, {}, good, "unknown argument --remove"},
        {{"--check", "frt"}, {}, "m coreutils\n", "line 1: expected KIND DEBIAN-NAME RPM-NAME"},
        {{"--check", "frt"}, {}, "x tmb-a tmb-a\n", "line 1: the kind must be m or o, not x"},
        {{"--check", "frt"}, {}, "m tmb$(id) tmb\n", "line 1: bad package name tmb$(id)"},
        {{"--check", "frt"}, {}, "m -rf tmb\n", "line 1: bad package name -rf"},
        {{"--check", "frt"}, {{"TMB_PM_LOCK_TIMEOUT", "2m"}}, good, "TMB_PM_LOCK_TIMEOUT must"},
        {{"--check", "frt"}, {{"TMB_PM_MANAGER", "pacman"}}, good, "TMB_PM_MANAGER=pacman"},
    };
    for (const auto& c : cases) {
        packages(c.list);
        auto result = pm(c.args, c.env);
        EXPECT_EQ(1, result.status) << c.message;
        EXPECT_EQ(0u, result.out.rfind("pm.sh: ", 0)) << result.out;
        EXPECT_TRUE(contains(result.out, c.message)) << result.out;
        EXPECT_EQ("", result.err) << c.message;
    }
}

TEST_F(PmTest, InstallationGoesMandatoryFirstOneAtATimeAndNonInteractively) {
    package_database("coreutils\n");
    host_->box().err("apt-get", "W: chatter on standard error\n");
    packages(
        "o rsync rsync\n"
        "o qemu-unavailable qemu-img\n"
        "m coreutils coreutils\n"
        "m libfoo libfoo\n"
        "m libbar libbar\n");
    auto result = install({{"TMB_PM_LOCK_TIMEOUT", "7"}}, "y\ny\ny\n");
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("o qemu-unavailable\n", result.out);
    EXPECT_EQ("", result.err);

    EXPECT_EQ((std::vector<std::string>{"libfoo", "libbar", "rsync", "qemu-unavailable",
                                        "qemu-unavailable"}),
              apt_installs());
    for (const auto& call : host_->box().calls("apt-get")) {
        EXPECT_TRUE(contains(call, "[-q] [-y] [-o] [DPkg::Lock::Timeout=7]") ||
                    contains(call, "[-q] [-o] [DPkg::Lock::Timeout=7] [update]"))
            << call;
        EXPECT_TRUE(contains(call, "[Dpkg::Options::=--force-confold]") ||
                    contains(call, "[update]"))
            << call;
    }
    // The package lists are refreshed once, when a package was not found.
    auto calls = host_->box().calls("apt-get");
    ASSERT_EQ(6u, calls.size());
    EXPECT_TRUE(contains(calls[4], "[update]")) << calls[4];
    for (const char* what : {"apt-stdin", "apt-frontend"}) {
        std::string seen = sandbox::read_file(host_->box().dir() + "/" + what);
        std::string expected;
        for (size_t i = 0; i < calls.size(); ++i) {
            expected += what == std::string("apt-stdin") ? "/dev/null\n" : "noninteractive\n";
        }
        EXPECT_EQ(expected, seen) << what;
    }

    const std::string log = host_->box().log();
    EXPECT_TRUE(in_order(log, {": pm.sh: package manager: apt, deb packages; missing for frt: "
                               "libfoo libbar rsync qemu-unavailable\n",
                               "Setting up libfoo ...\n", "W: chatter on standard error\n",
                               "E: Unable to locate package qemu-unavailable\n",
                               ": pm.sh: optional packages not installed: qemu-unavailable\n"}));

    // What is in now is not asked for again.
    result = pm({"--check", "frt"});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("o qemu-unavailable\n", result.out);
}

TEST_F(PmTest, AFailedMandatoryPackageIsListedAndTheOptionalOnesAreLeft) {
    package_database("");
    packages(
        "o rsync rsync\n"
        "m libfoo-unavailable libfoo\n"
        "m libbar libbar\n");
    auto result = install();
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("m libfoo-unavailable\n", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ((std::vector<std::string>{"libfoo-unavailable", "libfoo-unavailable", "libbar"}),
              apt_installs());
    EXPECT_TRUE(
        contains(host_->box().log(),
                 ": pm.sh: mandatory packages could not be installed: libfoo-unavailable\n"));
}

TEST_F(PmTest, APackageManagerThatReportsAHeldLockGives123) {
    struct Case {
        std::string manager;
        std::string output;
        int status;
    };
    const std::vector<Case> cases = {
        {"apt",
         "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
         "(apt-get)\n",
         100},
        {"apt",
         "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
         "process using it?\n",
         100},
        {"yum", "Existing lock /var/run/yum.pid: another copy is running as pid 4242.\n", 200},
        {"zypper", "System management is locked by the application with pid 4242 (zypper).\n", 7},
        {"zypper", "", 7},
    };
    host_->box().rc("rpm", 1);  // rpm -q: nothing installed
    for (const auto& c : cases) {
        std::string tool = c.manager == "apt" ? "apt-get" : c.manager;
        host_->shim(tool);
        host_->box().out(tool, c.output);
        host_->box().rc(tool, c.status);
        packages("m libfoo libfoo\no libbar libbar\n");
        auto result = install({{"TMB_PM_MANAGER", c.manager}, {"TMB_PM_LOCK_TIMEOUT", "1"}});
        EXPECT_EQ(123, result.status) << c.manager << " " << c.output;
        EXPECT_EQ("", result.out) << c.manager;
        EXPECT_EQ("", result.err) << c.manager;
        EXPECT_TRUE(contains(host_->box().log(),
                             ": pm.sh: another process holds the package manager's lock\n"));
    }
    EXPECT_EQ(1u, host_->box().calls("yum").size());
    EXPECT_TRUE(contains(host_->box().calls("yum")[0], "[--setopt=exit_on_lock=True]"));
    EXPECT_TRUE(contains(host_->box().calls("zypper")[0], "[--non-interactive] [install]"));
}

// A log that cannot be written, or none, loses only the records: the check and the
// installation go on, a held lock is still told from the package manager's output, and no
// work file is left.
TEST_F(PmTest, ALogThatCannotBeWrittenLosesOnlyItsRecords) {
    struct Case {
        const char* name;
        std::string prepare;  // shell commands run in the host first
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"in a missing directory", "", {"--logfile", "/var/log/missing/pm.log"}},
        {"in a read-only directory",
         "mkdir -p /var/log/ro && mount -t tmpfs -o ro tmpfs /var/log/ro\n",
         {"--logfile", "/var/log/ro/pm.log"}},
        {"a directory", "mkdir -p /var/log/dir\n", {"--logfile", "/var/log/dir"}},
        {"a FIFO",
         "[ -p /var/log/fifo ] || mkfifo /var/log/fifo\n",
         {"--logfile", "/var/log/fifo"}},
        {"an empty path", "", {"--logfile", ""}},
        {"an empty path in one word", "", {"--logfile="}},
    };
    package_database("");
    const std::string tmp = host_->box().dir() + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](const std::string& job) {
            std::string script = c.prepare + "exec ./installer/pm.sh";
            for (const auto& arg : c.log) {
                script += " " + shell_quote(arg);
            }
            return host_->sh(script + " --" + job + " frt", {{"TMPDIR", tmp}});
        };
        packages("m libfoo libfoo\n");
        write_file(host_->box().dir() + "/installed", "");
        auto result = run("remove");
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(0u, result.out.rfind("pm.sh: unknown argument --remove", 0)) << result.out;
        EXPECT_EQ("", result.err);
        result = run("check");
        EXPECT_EQ(0, result.status) << result.out;
        EXPECT_EQ("m libfoo\n", result.out);
        EXPECT_EQ("", result.err);
        result = run("install");
        EXPECT_EQ(0, result.status) << result.out;
        EXPECT_EQ("", result.out);
        EXPECT_EQ("", result.err);
        EXPECT_EQ("libfoo\n", sandbox::read_file(host_->box().dir() + "/installed"));

        packages("m libbar-locked libbar\n");
        result = run("install");
        EXPECT_EQ(123, result.status) << result.out;
        EXPECT_EQ("", result.out);
        EXPECT_EQ("", result.err);
        EXPECT_EQ("", sandbox::command_output("ls -A " + shell_quote(tmp)));
    }
    EXPECT_FALSE(host_->exists("/var/log/missing"));
    EXPECT_EQ("", sandbox::command_output("ls -A " + shell_quote(host_->upper("/var/log/dir"))));
}

// What root names is the log as named: a device, standard error, a FIFO that has a reader.
TEST_F(PmTest, ADeviceOrAFifoThatRootNamesIsTheLog) {
    struct Case {
        const char* name;
        std::string prepare;  // shell commands run in the host first
        std::string log;
        std::string records;  // the commands that print what the log got
    };
    const std::vector<Case> cases = {
        {"/dev/null", "", "/dev/null", ""},
        {"standard error", "", "/dev/stderr", ""},
        {"a FIFO with a reader", "mkfifo /var/log/fifo && exec 5<>/var/log/fifo\n", "/var/log/fifo",
         "dd if=/dev/fd/5 iflag=nonblock status=none 2>/dev/null\n"},
    };
    package_database("");
    packages("m libfoo libfoo\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(host_->box().dir() + "/installed", "");
        auto result = host_->sh(c.prepare + "./installer/pm.sh --install frt --logfile " + c.log +
                                "; rc=$?\n" + c.records + "exit $rc\n");
        EXPECT_EQ(0, result.status) << result.out << result.err;
        EXPECT_EQ("libfoo\n", sandbox::read_file(host_->box().dir() + "/installed"));
        const std::string& log = c.log == "/dev/stderr" ? result.err : result.out;
        if (c.log == "/dev/null") {
            EXPECT_EQ("", result.out + result.err);
        } else {
            EXPECT_TRUE(in_order(log, {": pm.sh: package manager: apt, deb packages; missing "
                                       "for frt: libfoo\n",
                                       ": pm.sh: every package is installed\n"}))
                << log;
        }
    }
}

// A log that another user points elsewhere (in a sticky /var/tmp open to everyone, as /tmp is,
// as the log or on the way to it): pm.sh writes nothing there, and a log swapped for a link
// while the package manager runs is not followed: the records after it go to the file opened
// first.
TEST_F(PmTest, ALogAnotherUserPointsElsewhereIsNotWrittenThrough) {
    SANDBOX_REQUIRE_TOOL("setpriv", "the other user is nobody");
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    struct Case {
        const char* name;
        std::string plant;  // as root, in the run's /var/tmp
        std::string log;
        std::string apt;  // what apt-get does first
    };
    const std::vector<Case> cases = {
        {"a link to a file of root's", nobody + "ln -s /etc/victim /var/tmp/x.log",
         "/var/tmp/x.log", ""},
        {"a link to nothing yet", nobody + "ln -s /etc/planted /var/tmp/x.log", "/var/tmp/x.log",
         ""},
        {"a file of the other user's", nobody + "sh -c 'echo mine >/var/tmp/x.log'",
         "/var/tmp/x.log", ""},
        {"a FIFO of the other user's, with a reader",
         nobody + "mkfifo -m 0666 /var/tmp/x.log\nexec 5<>/var/tmp/x.log", "/var/tmp/x.log", ""},
        {"a link to a directory of root's on the way", nobody + "ln -s /etc /var/tmp/etc",
         "/var/tmp/etc/x.log", ""},
        {"a second name of a file of root's (as the installer refuses it)",
         "printf 'secret\\n' >/var/tmp/root.file && ln /var/tmp/root.file /var/tmp/x.log",
         "/var/tmp/x.log", ""},
        {"swapped for a link meanwhile",
         "mkdir /var/tmp/d && chown 65534 /var/tmp/d && : >/var/tmp/d/x.log", "/var/tmp/d/x.log",
         nobody + "sh -c 'mv /var/tmp/d/x.log /var/tmp/d/was.log && ln -s /etc/victim "
                  "/var/tmp/d/x.log'\n"},
    };
    packages("m libfoo libfoo\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package_database("");
        host_->box().script("apt-get", c.apt + kAptGet);
        auto result = host_->sh(
            "mount -t tmpfs -o mode=1777 tmpfs /var/tmp && printf 'secret\\n' >/etc/victim || "
            "exit 77\n" +
            c.plant + "\n./installer/pm.sh --install frt --logfile " + c.log +
            "; rc=$?; if [ -p /var/tmp/x.log ]; then dd if=/dev/fd/5 iflag=nonblock status=none; "
            "else cat /var/tmp/x.log /var/tmp/d/was.log; fi 2>/dev/null; exit $rc");
        EXPECT_EQ(0, result.status) << result.out;
        EXPECT_EQ("secret\n", host_->read("/etc/victim"));
        EXPECT_FALSE(host_->exists("/etc/planted"));
        EXPECT_FALSE(host_->exists("/etc/x.log"));
        if (!c.apt.empty()) {
            EXPECT_TRUE(in_order(result.out, {"pm.sh: running: ", "exit status 0: ",
                                              "pm.sh: every package is installed\n"}))
                << result.out;
        } else {
            EXPECT_FALSE(contains(result.out, "pm.sh:")) << result.out;
        }
    }
}

// A TMPDIR of another user's (given to pm.sh by hand; the installer hands on none): while the
// package manager runs, no file of root's stands in that user's directory to be swapped for a
// link, so the next package's output goes where the first one's went, never through the link.
TEST_F(PmTest, AWorkFileIsNeverWrittenThroughWhatAnotherUserPutsInItsPlace) {
    SANDBOX_REQUIRE_TOOL("setpriv", "the other user is nobody");
    package_database("");
    packages("m libfoo libfoo\nm libbar libbar\n");
    // At its first call apt-get lets nobody swap every file in the directory for a link.
    host_->box().script(
        "apt-get",
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cd /var/tmp/d && ls -A | grep "
        "-vx seen "
        ">seen && for f in pm.*; do [ -e \"$f\" ] && mv \"$f\" \"was.$f\" && ln -s /etc/victim "
        "\"$f\"; done'\n" +
            std::string(kAptGet),
        1);
    auto result = host_->sh(
        "mount -t tmpfs -o mode=1777 tmpfs /var/tmp && mkdir /var/tmp/d && chown 65534 "
        "/var/tmp/d && printf 'secret\\n' >/etc/victim || exit 77\n"
        "TMPDIR=/var/tmp/d ./installer/pm.sh --install frt --logfile " +
        kLog + "; rc=$?; cat /var/tmp/d/seen; exit $rc");
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("", result.out) << "what nobody saw in its directory";
    EXPECT_EQ("secret\n", host_->read("/etc/victim"));
    EXPECT_TRUE(in_order(host_->box().log(), {"Setting up libfoo ...\n", "Setting up libbar ...\n",
                                              ": pm.sh: every package is installed\n"}));
}

// The shell commands that run pm.sh --install after `make`, which writes package managers' pid
// files in a private /run: $bin holds copies of sleep named as package managers, and every
// process whose pid `make` adds to the file $started is ended afterwards.
std::string after_pid_file(const std::string& make) {
    return "mount -t tmpfs tmpfs /run\n"
           "bin=$STATE/bin started=$STATE/started\n"
           "mkdir -p \"$bin\" && : >\"$started\" || exit 77\n"
           "for name in yum zypper packagekitd; do cp /bin/sleep \"$bin/$name\" || exit 77; "
           "done\n" +
           make + "./installer/pm.sh --install frt --logfile " + kLog +
           "; status=$?\n"
           "kill $(cat \"$started\") 2>/dev/null\n"
           "exit $status\n";
}

// A package manager (a copy of sleep, named `name`) that runs for a minute, named in `file`.
std::string live(const std::string& name, const std::string& file) {
    return "\"$bin/" + name + "\" 60 & echo $! >" + file + "; echo $! >>\"$started\"\n";
}

class PmLockTest : public PmTest {
  protected:
    sandbox::RunResult install_after(const std::string& make, const std::string& manager,
                                     int timeout) const {
        const std::string state = host_->box().dir() + "/state";
        (void)mkdir(state.c_str(), 0755);
        return host_->sh(after_pid_file(make), {{"TMB_PM_MANAGER", manager},
                                                {"TMB_PM_LOCK_TIMEOUT", std::to_string(timeout)},
                                                {"STATE", state}});
    }
};

TEST_F(PmLockTest, ALockFileIsWaitedForAndGivenUpOnlyAfterTheTimeout) {
    host_->shim("yum");
    host_->box().rc("rpm", 1);
    packages("o rsync rsync\n");
    auto result = install_after(live("yum", "/run/yum.pid"), "yum", 1);
    EXPECT_EQ(123, result.status) << result.out;
    EXPECT_EQ("", result.out);
    EXPECT_TRUE(host_->box().calls("yum").empty());
    const std::string log = host_->box().log();
    EXPECT_TRUE(in_order(log, {"(yum) through /var/run/yum.pid; waiting up to 1 s\n",
                               "(yum) through /var/run/yum.pid after 1 s\n"}))
        << log;

    // The holder ends while pm.sh waits, once the log says it waits: the installation goes on.
    result = install_after(live("yum", "/run/yum.pid") +
                               "(i=0; until grep -q 'waiting up to 60 s' " + kLog +
                               " || [ $i -ge 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                               " kill \"$(cat /run/yum.pid)\") & echo $! >>\"$started\"\n",
                           "yum", 60);
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("o rsync\n", result.out);  // the stand-in yum installs nothing
    EXPECT_EQ(1u, host_->box().calls("yum").size());
    EXPECT_TRUE(contains(host_->box().log(), ": pm.sh: the lock is free now\n"));
}

// A pid file holds the lock only while it names a live package manager; one left behind that
// names another program, pid 1, a process that has ended or not a process at all is no reason
// to wait.
TEST_F(PmLockTest, APidFileCountsOnlyWhenItNamesALivePackageManager) {
    struct Case {
        const char* name;
        std::string manager;
        std::string make;
        std::string holder;  // what the log names as the holder; empty: nothing holds the lock
    };
    const std::string zombie =
        // The copy ends at once; its parent, now sleep, never reaps it.
        "sh -c '\"$1/yum\" 0 & echo $! >/run/yum.pid; exec sleep 60' sh \"$bin\" &\n"
        "echo $! >>\"$started\"\n"
        "i=0\n"
        "until [ -s /run/yum.pid ] &&\n"
        "    [ \"$(sed 's/.*) //' \"/proc/$(cat /run/yum.pid)/stat\" | cut -c1)\" = Z ]; do\n"
        "    [ $i -lt 2400 ] || exit 77\n"
        "    sleep 0.05; i=$((i + 1))\n"
        "done\n";
    const std::vector<Case> cases = {
        {"a live yum", "yum", live("yum", "/run/yum.pid"), "(yum) through /var/run/yum.pid"},
        {"a live zypper", "zypper", live("zypper", "/run/zypp.pid"),
         "(zypper) through /run/zypp.pid"},
        {"PackageKit on zypper's behalf", "zypper", live("packagekitd", "/run/zypp.pid"),
         "(packagekitd) through /run/zypp.pid"},
        {"a live process of another program", "yum",
         "sleep 60 & echo $! >/run/yum.pid; echo $! >>\"$started\"\n", ""},
        {"pid 1", "yum", "echo 1 >/run/yum.pid\n", ""},
        {"pid 1 for zypper", "zypper", "echo 1 >/run/zypp.pid\n", ""},
        {"a zombie yum", "yum", zombie, ""},
        {"a process that has ended", "yum", "\"$bin/yum\" 0 & echo $! >/run/yum.pid; wait\n", ""},
        {"no number", "yum", "echo none >/run/yum.pid\n", ""},
        {"an empty file", "yum", ": >/run/yum.pid\n", ""},
    };
    host_->box().rc("rpm", 1);
    packages("o rsync rsync\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->shim(c.manager);
        const size_t calls = host_->box().calls(c.manager).size();
        const size_t log_size = host_->box().log().size();
        // Ten seconds is long enough to tell a wait from none, and short enough for a failure.
        auto result = install_after(c.make, c.manager, c.holder.empty() ? 10 : 1);
        ASSERT_NE(77, result.status) << "could not make the pid file";
        const std::string log = host_->box().log().substr(log_size);
        if (c.holder.empty()) {
            EXPECT_EQ(0, result.status) << log;
            EXPECT_EQ("o rsync\n", result.out);
            EXPECT_EQ(calls + 1, host_->box().calls(c.manager).size());
            EXPECT_FALSE(contains(log, "lock is held")) << log;
        } else {
            EXPECT_EQ(123, result.status) << log;
            EXPECT_EQ("", result.out);
            EXPECT_EQ(calls, host_->box().calls(c.manager).size());
            EXPECT_TRUE(contains(log, c.holder + "; waiting up to 1 s\n")) << log;
        }
    }
}

TEST_F(PmTest, TheRealAptGetWaitsForTheDpkgLockAndGives123) {
    if (system("command -v apt-get >/dev/null && command -v perl >/dev/null") != 0) {
        GTEST_SKIP() << "needs apt-get and perl";
    }
    ASSERT_EQ(0, unlink((host_->box().dir() + "/shims/apt-get").c_str()));
    // A package that does not exist, so that nothing could be installed even without the lock.
    packages("m tmb-absent-package tmb-absent-package\n");
    // /usr, /etc and /var private as well, and the dpkg lock held there by another process
    // (perl, with the struct flock of 64-bit Linux; 77 when it cannot take it).
    std::string script = R"(
for layer in usr etc var; do
    mkdir -p "$STATE/$layer/upper" "$STATE/$layer/work"
    mount -t overlay overlay \
        -o "lowerdir=/$layer,upperdir=$STATE/$layer/upper,workdir=$STATE/$layer/work" "/$layer"
done
perl -e 'use Fcntl; open(my $f, "+<", "/var/lib/dpkg/lock-frontend") or die;
         my $l = pack("s s x4 q q l x4", F_WRLCK, 0, 0, 0, 0);
         fcntl($f, F_SETLK, $l) or die; open(my $r, ">", "$ENV{STATE}/locked"); close($r);
         sleep 600' &
holder=$!
i=0
while [ ! -e "$STATE/locked" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i + 1)); done
[ -e "$STATE/locked" ] || exit 77
./installer/pm.sh --install frt --logfile "$STATE/pm.log"
status=$?
kill $holder
exit $status
)";
    const std::string state = host_->box().dir() + "/host";
    auto result = host_->sh(script, {{"TMB_PM_LOCK_TIMEOUT", "1"}, {"STATE", state}});
    if (result.status == 77) {
        GTEST_SKIP() << "could not hold the dpkg lock here";
    }
    const std::string text = sandbox::read_file(state + "/pm.log");
    EXPECT_EQ(123, result.status) << result.out << text;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    // apt-get was given the timeout and failed on the lock; the package lists were left
    // alone. (Whether apt-get names the holder depends on its timing: under load it prints
    // only "Unable to acquire the dpkg frontend lock".)
    EXPECT_TRUE(in_order(text, {": pm.sh: running: env DEBIAN_FRONTEND=noninteractive LC_ALL=C "
                                "apt-get -q -y -o DPkg::Lock::Timeout=1 ",
                                "/var/lib/dpkg/lock-frontend", ": pm.sh: exit status 100: ",
                                ": pm.sh: another process holds the package manager's lock\n"}))
        << text;
    EXPECT_FALSE(contains(text, "update")) << text;
}

class PmOutputTest : public sandbox::SandboxTest {};

std::string big_list(char marker) {
    std::string list;
    for (int i = 0; list.size() < (1u << 20); ++i) {
        list += std::string(1, marker) + " libpackage" + std::to_string(i) + "\n";
    }
    return list;
}

TEST_F(PmOutputTest, IsShownAsItComesAndCanBeAnswered) {
    check_answers({
        {"pm.sh lists escape sequences",
         [](sandbox::Sandbox& box) {
             box.out("pm.sh--check", "m lib\x1b[2J\x1b[Hfoo\no bar\x1b]0;T\x07\n");
             box.out("pm.sh--install", "o bar\x1b[31m\n");
         },
         [](const sandbox::Screen& screen) {
             expect_whole_window(screen, "Component Installation", "- lib^[[2J^[[Hfoo",
                                 {"- bar^[]0;T^G", "Next >", "Cancel"});
             screen.keys({"Enter"});
             expect_whole_window(screen, "Components installation", "- bar^[[31m", {"Ok"});
             screen.keys({"Enter"});
             sandbox::at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const sandbox::Sandbox&) {
             EXPECT_EQ("Please wait while installing is in progress\n" + flow::kNotice +
                           "- bar\x1b[31m\n\n" + flow::kInstallDone,
                       result.out);
         }},
        {"pm.sh lists only blanks",
         [](sandbox::Sandbox& box) {
             box.out("pm.sh--check", " \n\t \n   \n");
             box.out("pm.sh--install", "o never\n");
         },
         [](const sandbox::Screen& screen) {
             sandbox::at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const sandbox::Sandbox& box) {
             EXPECT_EQ("Please wait while installing is in progress\n" + flow::kInstallDone,
                       result.out);
             EXPECT_EQ(0u, box.calls("pm.sh [--install]").size());
         }},
        // What the installation printed is the list, a lone line end too: an empty one.
        {"pm.sh's installation prints a lone line end",
         [](sandbox::Sandbox& box) {
             box.out("pm.sh--check", "m libfoo\n");
             box.out("pm.sh--install", "\n");
         },
         [](const sandbox::Screen& screen) {
             expect_whole_window(screen, "Component Installation", "- libfoo",
                                 {"Next >", "Cancel"});
             screen.keys({"Enter"});
             expect_whole_window(screen, "Components installation", "packages as well:", {"Ok"});
             screen.keys({"Enter"});
             sandbox::at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const sandbox::Sandbox&) {
             EXPECT_EQ("Please wait while installing is in progress\n" + flow::kNotice + "\n\n" +
                           flow::kInstallDone,
                       result.out);
         }},
        {"pm.sh fails to install 1 MB of optional packages",
         [](sandbox::Sandbox& box) {
             box.out("pm.sh--check", "o libopt\n");
             box.out("pm.sh--install", big_list('o'));
         },
         [](const sandbox::Screen& screen) {
             sandbox::at(screen, "Component Installation", {"Enter"});
             expect_whole_window(screen, "Components installation", "- libpackage0", {"Ok"});
             screen.keys({"Enter"});
             sandbox::at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const sandbox::Sandbox&) {
             const std::string wait = "Please wait while installing is in progress\n";
             EXPECT_EQ(0u,
                       result.out.find(wait + flow::kNotice + "- libpackage0\n- libpackage1\n"));
             // The notice is cut at 4095 bytes; the finish text follows it whole.
             EXPECT_EQ(wait.size() + 4095 + 1 + flow::kInstallDone.size(), result.out.size());
         }},
    });
}

// A list too long for the screen scrolls inside its window; the window's title and buttons
// stay on the screen.
TEST_F(PmOutputTest, ALongListKeepsItsWindowAndButtonsOnTheScreen) {
    const std::string big_mandatory = big_list('m');
    check_answers({
        {"pm.sh lists 1 MB of packages",
         [&](sandbox::Sandbox& box) { box.out("pm.sh--check", big_mandatory); },
         [](const sandbox::Screen& screen) {
             expect_whole_window(screen, "Component Installation", "- libpackage1",
                                 {"Next >", "Cancel"});
             screen.keys({"Enter"});
             sandbox::at(screen, "You have successfully completed installing", {"Enter"});
         },
         0, 0,
         [](const sandbox::RunResult& result, const sandbox::Sandbox& box) {
             EXPECT_EQ("Please wait while installing is in progress\n" + flow::kInstallDone,
                       result.out);
             EXPECT_EQ(1u, box.calls("pm.sh [--install]").size());
         }},
        {"pm.sh finds no package manager and lists 1 MB of packages",
         [&](sandbox::Sandbox& box) {
             box.out("pm.sh--check", big_mandatory);
             box.rc("pm.sh--check", 124);
         },
         [](const sandbox::Screen& screen) {
             expect_whole_window(screen, "Error", "Installer cannot detect package manager",
                                 {"Exit"});
             screen.keys({"Enter"});
         },
         1, 1,
         [](const sandbox::RunResult& result, const sandbox::Sandbox& box) {
             EXPECT_EQ(0u, result.err.find("Installer cannot detect package manager on your "
                                           "system. Install the following packages and rerun "
                                           "Tembrel Ferrant for Containers installation:\n- "
                                           "libpackage0\n- libpackage1\n"));
             EXPECT_EQ(4096u, result.err.size());  // cut at 4095, and the line end
             EXPECT_EQ(0u, box.calls("pm.sh [--install]").size());
         }},
    });
}

}  // namespace
