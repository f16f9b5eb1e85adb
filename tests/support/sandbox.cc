#include "support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "exec/shell_quote.h"

namespace sandbox {

namespace {

// Paths relative to the tree; each receives a copy of the same fixture.sh, so the copies differ
// only in name and place.
const char* const kFixturePrograms[] = {"installer-cli", "installer/pm.sh",
                                        "installer/check_selinux.sh",
                                        "installer/check_disk_space.sh"};
// Found ahead of the system's own commands, because argv() puts the shims directory first in PATH.
const char* const kShims[] = {"rpm", "uname", "file"};

// The stream is a temporary, so the file is flushed and closed before chmod runs. The explicit
// chmod makes the mode independent of the umask, and it is also what throws when the file could
// not be created.
void write_file(const std::string& path, const std::string& content, int mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        throw std::runtime_error("chmod " + path);
    }
}

// Any status but 0 throws, including the -1 of a shell that could not be started. Callers quote
// paths themselves.
void shell(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
        throw std::runtime_error("failed: " + cmd);
    }
}

// A run that has not ended by then hangs: no run of a test comes near it, even under load,
// and the test's own timeout is later still, so that what hangs can be shown.
constexpr std::chrono::minutes kHangBound(20);

// Gives an empty string when the file cannot be opened, which is normal under /proc: a process may
// end between being listed and being read.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// `root` and every process below it, parents first.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, ppid
    std::error_code error;
    // With the error code, a /proc that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "PID (COMM) STATE PPID ...": the command may hold blanks and parentheses.
        const std::string stat = first_line(entry.path() / "stat");
        // The last parenthesis ends the command, since only a state letter and numbers follow it:
        // "12 (a) b) S 7" yields state S and parent 7. A process that is already gone has an empty
        // line and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent_of.emplace_back(std::stoi(name), ppid);
    }
    std::vector<pid_t> tree = {root};
    // The list grows while it is walked, hence the index instead of an iterator. With 11 a child
    // of 10 and 12 a child of 11, it goes from {10} to {10, 11} to {10, 11, 12}.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent_of) {
            if (ppid == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// What each process of a hung run is and where it waits, on standard error; then the run is
// killed so that the test ends and says so.
void report_and_kill(pid_t root) {
    // Taken once, before anything is killed: the children of a killed process get another parent
    // and could no longer be found from the root.
    const std::vector<pid_t> tree = process_tree(root);
    std::cerr << "sandbox: the run has not ended in " << kHangBound.count() << " minutes; it is:\n";
    for (pid_t pid : tree) {
        const std::string dir = "/proc/" + std::to_string(pid);
        std::ifstream in(dir + "/cmdline");
        std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The kernel separates the arguments with NUL bytes.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The cut below keeps two characters after the parenthesis: "12 (sh) S 7" has it at index
        // 6, so 9 characters remain, "12 (sh) S". For an empty line rfind gives npos, npos + 3
        // wraps to 2, and the minimum with size 0 prints nothing.
        const std::string stat = first_line(dir + "/stat");
        // "PID (COMM) STATE" of it
        std::cerr << "  " << stat.substr(0, std::min(stat.size(), stat.rfind(')') + 3))
                  << ", waits in " << first_line(dir + "/wchan") << ": " << cmdline << "\n";
        // Where the stack may not be read, the loop simply prints no frames.
        std::ifstream stack(dir + "/stack");
        for (std::string frame; std::getline(stack, frame);) {
            std::cerr << "      " << frame << "\n";
        }
    }
    for (pid_t pid : tree) {
        (void)kill(pid, SIGKILL);
    }
}

// Waits for the end of `child`; its wait status.
int wait_bounded(pid_t child) {
    // The descriptor turns readable when the child ends, so poll wakes at once. If it cannot be
    // had, poll is given no descriptors and serves as a plain sleep between calls of waitpid.
    const int pidfd = static_cast<int>(pidfd_open(child, 0));
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    int status = 0;
    // With WNOHANG, 0 means that the child still runs. An interrupted call is tried again.
    for (pid_t got; (got = waitpid(child, &status, WNOHANG)) == 0 || (got < 0 && errno == EINTR);) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The blocking wait after the kill collects the child and fills in the status, so a
            // hung run reaches run() as ended by a signal.
            report_and_kill(child);
            (void)waitpid(child, &status, 0);
            break;
        }
        // Waits for the time left but at most a second: with 250 ms left it waits 250, with 90000
        // left it waits 1000. Without a pidfd, the end of the child is thus noticed within about a
        // second.
        struct pollfd end = {pidfd, POLLIN, 0};
        (void)poll(&end, pidfd < 0 ? 0 : 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    }
    if (pidfd >= 0) {
        (void)close(pidfd);
    }
    return status;
}

}  // namespace

// A missing file reads as an empty string, not as an error; calls() and pid() count on this.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns standard output only and drops the exit status, so a command that fails silently looks
// like one that printed nothing. Reading goes on to the end of the output before pclose waits for
// the command.
std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    (void)pclose(pipe);
    return out;
}

void at(const Screen& screen, const std::string& text, const std::vector<std::string>& keys,
        std::chrono::milliseconds timeout) {
    // A failed assertion returns from this function only: the keys are not sent, but the calling
    // test goes on unless it checks for a fatal failure.
    ASSERT_TRUE(screen.wait_for(text, timeout)) << "waiting for " << text << "\n"
                                                << screen.capture();
    screen.keys(keys);
}

::testing::AssertionResult in_order(const std::string& text,
                                    const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const auto& piece : pieces) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "missing after offset " << at << ": \"" << piece << "\"\nin:\n"
                   << text;
        }
        // The next search starts behind this piece, so pieces may not overlap: in "aba", "ab" then
        // "ba" fails, as "ba" starts at 1, before offset 2.
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The piece must not be empty, or
// the search would not advance.
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

// Column and row of the first match, both from 0 as in Screen::cursor(), or {-1, -1} when there is
// none. The column counts characters, not bytes: behind a three-byte frame character and a blank,
// the byte offset is 4 but the column is 2. A needle that spans two lines is not found.
std::pair<int, int> locate(const std::string& shot, const std::string& needle) {
    std::istringstream lines(shot);
    std::string line;
    for (int row = 0; std::getline(lines, line); ++row) {
        size_t at = line.find(needle);
        if (at == std::string::npos) {
            continue;
        }
        int col = 0;
        for (size_t i = 0; i < at; ++i) {
            // Count UTF-8 lead bytes only: the frame is drawn with multibyte characters.
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
                ++col;
            }
        }
        return {col, row};
    }
    return {-1, -1};
}

// Takes exactly the form 2024-03-05T10:20:30+0200 and returns the instant in UTC seconds; anything
// else gives nullopt.
std::optional<time_t> stamp_time(const std::string& stamp) {
    int year, month, day, hour, minute, second, off_hours, off_minutes;
    char sign = 0;
    char rest = 0;
    // Nine conversions mean that every field was read and that the tenth, one more character,
    // found nothing. The length is checked as well because %2d also accepts a single digit: a
    // month written as "3" leaves 23 characters.
    if (sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d%2d%c", &year, &month, &day, &hour,
               &minute, &second, &sign, &off_hours, &off_minutes, &rest) != 9 ||
        (sign != '+' && sign != '-') || stamp.size() != 24) {
        return std::nullopt;
    }
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Reads the fields as if they were UTC; the stamp's own offset is taken off at the end.
    const time_t local = timegm(&fields);
    // timegm moves fields that are out of range (a 13th month, a 30th of February).
    struct tm back;
    // Converting back exposes such a move: 30 February 2023 returns as 2 March, so the month
    // differs and the stamp is refused. The offset takes no part in this round trip, so its
    // minutes are checked separately.
    if (gmtime_r(&local, &back) == nullptr || back.tm_year != year - 1900 ||
        back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != second || off_minutes > 59) {
        return std::nullopt;
    }
    // For 10:20:30+0200 the offset is 7200 and the result is 08:20:30 UTC; for -0330 it is -12600,
    // and subtracting it moves the time later.
    const long offset = (off_hours * 3600L + off_minutes * 60L) * (sign == '-' ? -1 : 1);
    return local - offset;
}

// Rows count from 0, as in locate(); a row past the end gives an empty string, just like a blank
// row.
std::string row_of(const std::string& shot, int row) {
    std::istringstream lines(shot);
    std::string line;
    for (int at = 0; std::getline(lines, line); ++at) {
        if (at == row) {
            return line;
        }
    }
    return "";
}

std::string line_with(const std::string& text, const std::string& needle) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(needle) != std::string::npos) {
            return line;
        }
    }
    return "";
}

// Running the sandbox takes root, unshare and tmux. The user is checked first, so without root no
// shell is started.
bool available() {
    return geteuid() == 0 && system(
                                 "command -v unshare >/dev/null && command -v tmux "
                                 ">/dev/null") == 0;
}

// Only the exact value "true" counts; "1" or an unset variable does not.
bool skip_is_failure() {
    const char* ci = getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Makes one of two trees: a full copy of the install tree, or the installer binary with fixture
// scripts in place of its helpers and a small sample product. The shims are put in place in both
// cases.
Sandbox::Sandbox(bool real_medium) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/installer-sandbox.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    dir_ = tmpl;
    // Readable by all, so that runs as an unprivileged user reach the program.
    (void)chmod(dir_.c_str(), 0755);
    const std::string tree_dir = tree();
    shell("mkdir -p " + shell_quote(tree_dir + "/bin") + " " +
          shell_quote(tree_dir + "/installer") + " " + shell_quote(dir_ + "/ctl") + " " +
          shell_quote(dir_ + "/shims"));
    if (real_medium) {
        // The trailing "/." copies the contents, hidden files included, into the existing
        // directory instead of nesting the source directory in it.
        shell("cp -a " + shell_quote(std::string(INSTALL_TREE) + "/.") + " " +
              shell_quote(tree_dir));
    } else {
        shell("cp " + shell_quote(INSTALLER_BINARY) + " " + shell_quote(tree_dir + "/bin/install"));
        for (const char* program : kFixturePrograms) {
            shell("cp " + shell_quote(std::string(SANDBOX_DIR) + "/fixture.sh") + " " +
                  shell_quote(tree_dir + "/" + program));
        }
        // What the fixture's installer-cli hands its read-only jobs to.
        shell("cp " + shell_quote(std::string(INSTALL_TREE) + "/installer-cli") + " " +
              shell_quote(tree_dir + "/.installer-cli-real"));
        write_tree_file("LICENSE", "Sample licence text.\nThe sandbox licence.\n");
        // write_tree_file() does not create directories, so this has to come first.
        shell("mkdir -p " + shell_quote(tree_dir + "/product"));
        write_tree_file("product/agent", "#!/bin/sh\n", 0755);
        write_tree_file("Manifest", kTreeManifest);
    }
    for (const char* shim : kShims) {
        shell("cp " + shell_quote(std::string(SANDBOX_DIR) + "/fixture.sh") + " " +
              shell_quote(dir_ + "/shims/" + shim));
    }
}

// Logs, call records and captured output go with the directory, so a test has to read them before
// this runs.
Sandbox::~Sandbox() {
    (void)system(("rm -rf " + shell_quote(dir_)).c_str());
}

// Each combination of key, call and kind has its own file: "rpm", 2 and "out" make ctl/rpm.2.out,
// while a call of 0 leaves the number out, as in ctl/rpm.out. Writing the same combination again
// replaces the earlier text.
void Sandbox::control(const std::string& key, const std::string& what, const std::string& text,
                      int call, int mode) {
    std::string name = key + (call > 0 ? "." + std::to_string(call) : "") + "." + what;
    write_file(dir_ + "/ctl/" + name, text, mode);
}

void Sandbox::out(const std::string& key, const std::string& text, int call) {
    control(key, "out", text, call);
}
void Sandbox::err(const std::string& key, const std::string& text, int call) {
    control(key, "err", text, call);
}
void Sandbox::rc(const std::string& key, int code, int call) {
    control(key, "rc", std::to_string(code) + "\n", call);
}
void Sandbox::script(const std::string& key, const std::string& sh, int call) {
    control(key, "sh", sh, call);
}

// The three rpm answers carry call numbers and so land in separate files instead of overwriting
// each other. A test can change one answer by setting the same key and call afterwards.
void Sandbox::supported_host() {
    out("rpm", "kestrane-release-4.0.0-464\n", 1);
    out("rpm", "4.0.0.464", 2);
    out("rpm", "2.6.18.028stab060.1\n", 3);
    out("uname", "2.6.18-028stab060.1\n");
    rc("file", 1);
    rc("check_selinux.sh", 1);
}

// Has to use the same path as marker_present(). Calling it again replaces the content.
void Sandbox::install_marker(const std::string& content) {
    shell("mkdir -p " + shell_quote(dir_ + "/usr-share/upper/tembrel-frt-agent"));
    write_file(dir_ + "/usr-share/upper/tembrel-frt-agent/Manifest", content, 0644);
}

bool Sandbox::marker_present() const {
    struct stat st;
    return stat((dir_ + "/usr-share/upper/tembrel-frt-agent/Manifest").c_str(), &st) == 0;
}

void Sandbox::write_tree_file(const std::string& rel, const std::string& content, int mode) {
    write_file(tree() + "/" + rel, content, mode);
}

// A path that does not exist is no error, because of rm -f.
void Sandbox::remove_tree_path(const std::string& rel) {
    shell("rm -rf " + shell_quote(tree() + "/" + rel));
}

// The name has to match the whole first word: "rpm" selects "rpm -q x" and a bare "rpm" but not
// "rpmbuild x". An empty name selects every line, and with no calls file the result is empty.
std::vector<std::string> Sandbox::calls(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream all(read_file(dir_ + "/calls"));
    std::string line;
    while (std::getline(all, line)) {
        if (name.empty() || line.rfind(name + " ", 0) == 0 || line == name) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string Sandbox::log(const std::string& name) const {
    return read_file(dir_ + "/var-log/upper/" + name);
}

std::string Sandbox::printk() const {
    return read_file(dir_ + "/printk");
}

// Replaces the file that printk() reads.
void Sandbox::set_printk(const std::string& text) {
    write_file(dir_ + "/printk", text, 0644);
}

// The words form nested commands, each wrapper followed by what it is to run: env, enter.sh, then
// setpriv and valgrind if wanted, then the program and its arguments. Moving a wrapper changes
// what runs under it.
std::vector<std::string> Sandbox::argv(const std::vector<std::string>& args,
                                       const RunOptions& options) const {
    std::vector<std::string> words = {"env", "FIXTURE_DIR=" + dir_,
                                      "PATH=" + dir_ + "/shims:" + getenv("PATH")};
    // These follow the two assignments above, and env lets the later one win, so a test can
    // override PATH or FIXTURE_DIR.
    for (const auto& [name, value] : options.env) {
        words.push_back(name + "=" + value);
    }
    words.push_back(std::string(SANDBOX_DIR) + "/enter.sh");
    words.push_back(dir_);
    // Placed behind enter.sh, so that enter.sh itself still starts with full privileges. Clearing
    // the groups drops those that setting the two ids alone would leave in place.
    if (options.as_nobody) {
        for (const char* word : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) {
            words.push_back(word);
        }
    }
    // SANDBOX_VALGRIND=DIR runs the installer under memcheck, its reports in DIR; an error or a
    // definite leak makes it exit with 99.
    const char* valgrind_dir = getenv("SANDBOX_VALGRIND");
    // Applies only to the default program; one named in the options runs without valgrind. An
    // empty variable counts as unset.
    if (options.program.empty() && valgrind_dir != nullptr && valgrind_dir[0] != '\0') {
        for (std::string word : {"valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
                                 "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                                 "--track-fds=no", "--child-silent-after-fork=yes"}) {
            words.push_back(word);
        }
        words.push_back("--suppressions=" + std::string(SANDBOX_DIR) + "/../valgrind.supp");
        // valgrind replaces %p with the process id, which keeps the reports of different processes
        // apart.
        words.push_back("--log-file=" + std::string(valgrind_dir) + "/valgrind.%p.log");
    }
    words.push_back(options.program.empty() ? tree() + "/bin/install" : options.program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Quotes each word of argv(), so one pass through a shell gives back exactly those words.
std::string Sandbox::shell_command(const std::vector<std::string>& args,
                                   const RunOptions& options) const {
    std::string cmd;
    for (const auto& word : argv(args, options)) {
        cmd += (cmd.empty() ? "" : " ") + shell_quote(word);
    }
    return cmd;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
    // The name keeps the files of several runs apart: "b" gives b.run.out. Runs that overlap in
    // time need different names, since they would otherwise truncate each other's files.
    const std::string files = dir_ + "/" + (options.name.empty() ? "" : options.name + ".");
    const std::string out_path = files + "run.out";
    const std::string err_path = files + "run.err";
    const std::string in_path = files + "run.in";
    write_file(in_path, options.stdin_text, 0644);
    std::vector<std::string> words = argv(args, options);
    std::vector<char*> cargs;
    // The pointers lead into the strings of words, which therefore must stay unchanged until the
    // exec.
    for (auto& word : words) {
        cargs.push_back(word.data());
    }
    cargs.push_back(nullptr);

    // The child allocates nothing before its exec: another thread of the test may have held
    // the allocator's lock at the fork (the sanitizers' allocator is not unlocked in the child),
    // and the child would wait for it for ever.
    pid_t child = fork();
    if (child == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 126 stands for a failed setup and 127 for a failed exec. The child leaves with
        // _exit so that it neither flushes the test's buffered output a second time nor runs its
        // exit handlers.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    // The output goes to files, not pipes, so a run that prints a lot cannot block while nobody
    // reads.
    const int status = wait_bounded(child);
    RunResult result;
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

namespace {

// Each terminal has its own tmux server and files: a server that was just told to exit can
// still take a connection on its socket and drop it (the next session would never start), and a
// run's status file would answer for the next run's.
// `name` sets a second terminal's files apart from the first's at a glance.
std::string screen_files(const Sandbox& box, const std::string& name) {
    // Shared by all sandboxes of the process, and atomic so that parallel threads get different
    // numbers. The first terminal gets "screen1.", a second one named "b" gets "b.screen2.".
    static std::atomic<int> serial{0};
    return box.dir() + "/" + (name.empty() ? "" : name + ".") + "screen" +
           std::to_string(++serial) + ".";
}

}  // namespace

// The socket path is built from files_, so files_ must be declared before socket_ in the class:
// members are initialised in that order.
Screen::Screen(const Sandbox& box, const std::vector<std::string>& args, int cols, int rows,
               const RunOptions& options)
    : box_(box), files_(screen_files(box, options.name)), socket_(files_ + "tmux.sock") {
    const std::string& dir = files_;
    // The inner shell records its pid and becomes the installer; the outer one keeps the
    // terminal to record how it was left and the exit status, last.
    std::string inner = "echo $$ >" + shell_quote(dir + "pid") + "; exec " +
                        box.shell_command(args, options) +
                        (options.redirect.empty() ? "" : " " + options.redirect);
    // The exit code is saved first because stty would overwrite it. The status is written under
    // another name and moved into place, so whoever sees the file finds it complete and the stty
    // file already written. The long sleep keeps the pane alive so that the last screen can still
    // be captured.
    std::string pane = "sh -c " + shell_quote(inner) + "; rc=$?; stty -a >" +
                       shell_quote(dir + "stty") + " 2>&1; echo $rc >" +
                       shell_quote(dir + "status.tmp") + "; mv " + shell_quote(dir + "status.tmp") +
                       " " + shell_quote(dir + "status") +
                       (options.keep_pane ? "; exec sleep 86400" : "");
    std::string env_term = options.env.count("TERM") ? options.env.at("TERM") : "xterm";
    // /dev/null as configuration keeps the user's own tmux settings out. The quotes nest: the
    // shell of command_output() removes one layer, and tmux hands the remaining string to a shell
    // as a single command.
    tmux("-f /dev/null new-session -d -s installer -x " + std::to_string(cols) + " -y " +
         std::to_string(rows) + " -e TERM=" + shell_quote(env_term) + " " +
         shell_quote("cd " + shell_quote(options.cwd) + " && " + pane));
    // The server sizes windows by its clients; there are none, so fix the size ourselves.
    tmux("set-option -g window-size manual");
    resize(cols, rows);
}

Screen::~Screen() {
    (void)system(("tmux -S " + shell_quote(socket_) + " kill-server >/dev/null 2>&1").c_str());
}

// The private socket confines each command to this terminal's server. Errors are hidden and show
// only as an empty result.
std::string Screen::tmux(const std::string& args) const {
    return command_output("tmux -S " + shell_quote(socket_) + " " + args + " 2>/dev/null");
}

std::string Screen::capture() const {
    return tmux("capture-pane -p -t installer");
}

// Takes a fresh capture at each try. Rows are separated by newlines, so text that wraps on the
// screen does not match.
bool Screen::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    return eventually([&] { return capture().find(text) != std::string::npos; }, timeout);
}

// Once the session has ended the capture is empty, which also counts as gone.
bool Screen::wait_gone(const std::string& text, std::chrono::milliseconds timeout) const {
    return eventually([&] { return capture().find(text) == std::string::npos; }, timeout);
}

// Sent one at a time and in order. tmux takes names such as Enter as keys and types other words as
// text.
void Screen::keys(const std::vector<std::string>& keys) const {
    for (const auto& key : keys) {
        tmux("send-keys -t installer " + shell_quote(key));
    }
}

// Stays at {-1, -1} when tmux gives no answer.
std::pair<int, int> Screen::cursor() const {
    std::istringstream pos(tmux("display-message -p -t installer '#{cursor_x} #{cursor_y}'"));
    int x = -1;
    int y = -1;
    pos >> x >> y;
    return {x, y};
}

void Screen::resize(int cols, int rows) const {
    tmux("resize-window -t installer -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

// Writes straight to the pane's terminal device, so the bytes show up as if another program had
// printed over the screen, without passing through the installer.
void Screen::scribble(const std::string& bytes) const {
    std::string tty = tmux("display-message -p -t installer '#{pane_tty}'");
    // The newline that ends tmux's answer would otherwise become part of the file name.
    tty.erase(tty.find_last_not_of('\n') + 1);
    std::ofstream(tty, std::ios::binary) << bytes;
}

// Records only what is printed from now on. The path is quoted twice, once for the shell that
// starts tmux and once for the shell that tmux starts for cat.
void Screen::record(const std::string& path) const {
    tmux("pipe-pane -t installer -o " + shell_quote("cat > " + shell_quote(path)));
}

// Returns nullopt if the status file does not appear in time. The number is the shell's $?, so a
// death by signal 9 of the process that pid() names reads as 137, whereas run() reports signals
// separately.
std::optional<int> Screen::wait_exit(std::chrono::milliseconds timeout) const {
    const std::string path = files_ + "status";
    struct stat st;
    if (!eventually([&] { return stat(path.c_str(), &st) == 0; }, timeout)) {
        return std::nullopt;
    }
    return std::stoi(read_file(path));
}

// Complete once wait_exit() has returned a status; before that it may be empty.
std::string Screen::stty_after_exit() const {
    return read_file(files_ + "stty");
}

// The shell creates the file before echo fills it, so this waits for content, not for existence.
// The number stays valid after the exec, which keeps the process id; -1 means that none was
// recorded in time.
int Screen::pid() const {
    std::string text;
    (void)eventually(
        [&] {
            text = read_file(files_ + "pid");
            return !text.empty();
        },
        kPatience);
    return text.empty() ? -1 : std::stoi(text);
}

}  // namespace sandbox
