// installer-cli: the back-end of the Tembrel Ferrant for Containers installer. It installs
// and removes the files that a Manifest names, each job all or nothing (see transaction.h),
// and finishes or undoes a job that was interrupted before it starts the next.
//
// Exit status: 0 when the job is done, 1 when it failed (with --force: when anything had to
// be skipped; or when its installer went away and it undid itself), 2 for bad usage; 128+N
// when signal N stopped it (after undoing its changes).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "backend/file_ops.h"
#include "backend/installer_watch.h"
#include "backend/jobs.h"
#include "backend/options.h"
#include "backend/paths.h"
#include "backend/recovery.h"
#include "backend/report.h"
#include "backend/run_lock.h"
#include "backend/safe_path.h"
#include "backend/tree.h"

namespace {

volatile sig_atomic_t interrupted = 0;

extern "C" void on_signal(int sig) {
    interrupted = sig;
}

void handle_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
    }
    // With the installer gone, its pipe is too: the job goes on to its end all the same.
    signal(SIGPIPE, SIG_IGN);
}

// `wanted` and each of its missing parents, beneath --root.
backend::Error make_dirs(const std::string& wanted) {
    using namespace backend;
    for (size_t at = 1; at <= wanted.size(); ++at) {
        if (at != wanted.size() && wanted[at] != '/') {
            continue;
        }
        const std::string path = wanted.substr(0, at);
        if (Kind k = kind_of(path); k == Kind::Absent) {
            if (Error why = make_dir(path, 0755)) {
                return why;
            }
        } else if (k != Kind::Dir) {
            return Error::because(path + " is not a directory");
        }
    }
    return {};
}

// The state directory beneath --root, made when missing, then the state lock of that host (its
// directory is the lock protocol's to make).
backend::Error take_state_lock_beneath_root(const std::string& root) {
    if (backend::Error why = make_dirs(backend::kStateDir)) {
        return why;
    }
    return backend::take_state_lock(root);
}

void print(const std::string& text) {
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

std::string started(const backend::Options& o) {
    if (o.job == backend::Job::Recover) {
        return "started a recovery";
    }
    std::string what = o.job == backend::Job::Install ? "installation from " + o.manifest
                                                      : "removal of " + o.manifest;
    if (!o.skip.empty()) {
        what += ", keeping the sections " + o.skip;
    }
    std::string line = "started the " + what;
    if (o.force) {
        line += " (--force: errors are skipped)";
    }
    if (!o.defines.empty()) {
        line += "; defines:";
        for (const auto& d : o.defines) {
            line += " " + d;
        }
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace backend;
    handle_signals();
    // Every file and directory gets the mode its Manifest line names, exactly.
    umask(0);
    Options o;
    if (Error why = parse_options(std::vector<std::string>(argv + 1, argv + argc), o)) {
        print("installer-cli: " + why.why() + "\n" + usage_text());
        return 2;
    }
    Report report(o.verbose, o.progress);
    report.open_log(o.logfile);
    if (Error why = o.root.empty() ? Error() : set_root(o.root)) {
        report.error(why);
        return 1;
    }
    Recovery recovery;
    JobContext job{o, tree_top(), report, recovery, interrupted};

    switch (o.job) {
        case Job::List:
            return run_list(job);
        case Job::Verify:
            return run_verify(job);
        case Job::Release:
            return run_release(job);
        case Job::DiskSpace:
            return run_disk_space(job);
        case Job::Drift:
            return run_drift(job);
        default:
            break;
    }

    watch_installer();
    // What another job may change while this one waits for it.
    job.manifest_before_locks = kind_of(o.manifest) == Kind::File;
    report.log(started(o));
    // A host beneath --root is not the running one: its own state lock alone keeps one job at
    // a time there (ROOT/run/tembrel-frt-agent/state.lock).
    std::vector<std::function<Error()>> locks = {[] { return take_run_lock(""); },
                                                 [] { return take_state_lock(""); }};
    if (!o.root.empty()) {
        locks = {[&o] { return take_state_lock_beneath_root(o.root); }};
    }
    // What waits in the batches is out before the job may wait for another.
    report.flush();
    // The lock protocol's own texts (run_lock.h).
    for (const auto& take : locks) {
        if (Error why = take()) {
            report.error(why);
            return 1;
        }
    }
    if (Error why = recover(o.job, report, recovery, interrupted)) {
        report.error(why);
        return interrupted != 0 ? 128 + interrupted : 1;
    }
    if (o.job == Job::Recover) {
        return run_recover(job);
    }
    report.step(0, "Checking the manifest " + o.manifest);
    return o.job == Job::Install ? run_install(job) : run_remove(job);
}
