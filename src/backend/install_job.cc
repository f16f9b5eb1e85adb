// -i: installs the files of a Manifest and records it as the installed release. Over an
// installed release it replaces that release; after the first run of an upgrade it completes
// the upgrade, or puts the old release back when it fails.
#include <map>
#include <set>
#include <unordered_set>

#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/paths.h"
#include "backend/report.h"
#include "backend/safe_path.h"
#include "backend/sha256.h"
#include "backend/shipped_config.h"
#include "backend/transaction.h"
#include "backend/tree.h"

namespace backend {

namespace {

class InstallPlanner {
  public:
    InstallPlanner(JobContext& job, Transaction& t) : job_(job), t_(t) {}

    // Directories above `path` that are missing are made with mode 0755.
    bool ensure_parents(const std::string& path) {
        std::vector<std::string> missing;
        for (std::string d = dir_of(path); d != "/" && d != "."; d = dir_of(d)) {
            if (known_.count(d) != 0 || modes_.count(d) != 0) {
                break;
            }
            struct stat st;
            Kind k = kind_of(d, &st);
            if (k == Kind::Absent) {
                missing.push_back(d);
                continue;
            }
            if (k == Kind::Dir) {
                known_.insert(d);
                break;
            }
            if (k == Kind::Link) {
                // Used as it is only when no one but root could have made it.
                if (UniqueFd dir = open_dir_safely(d); dir) {
                    known_.insert(d);
                    break;
                }
                return fail(d + " is a symbolic link that someone other than root could have " +
                            "made: nothing is done through it");
            }
            return fail(k == Kind::Unknown ? with_errno("cannot make the directory " + d)
                                           : "cannot make the directory " + d +
                                                 ": it exists and is not a directory");
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            change(Op::Mkdir, *it, 0755);
            modes_[*it] = 0755;
        }
        return true;
    }

    void directory(const Entry& e, int percent) {
        if (!ensure_parents(e.destination)) {
            return;
        }
        step(percent, "Creating " + e.destination);
        if (auto it = modes_.find(e.destination); it != modes_.end()) {
            if (it->second != e.mode) {
                change(Op::Chmod, e.destination, e.mode).record.mode = it->second;
                it->second = e.mode;
            }
            return;
        }
        struct stat st;
        switch (kind_of(e.destination, &st)) {
            case Kind::Absent:
                change(Op::Mkdir, e.destination, e.mode);
                break;
            case Kind::Dir:
                if ((st.st_mode & 07777) != e.mode) {
                    change(Op::Chmod, e.destination, e.mode).record.mode = st.st_mode & 07777;
                } else {
                    change(Op::Dir, e.destination, e.mode);
                }
                break;
            case Kind::Link:
                fail(e.destination + " is a symbolic link: a directory belongs there, and " +
                     "nothing is done through the link");
                return;
            case Kind::Unknown:
                fail(with_errno("cannot make the directory " + e.destination));
                return;
            default:
                fail("cannot make the directory " + e.destination +
                     ": it exists and is not a directory");
                return;
        }
        modes_[e.destination] = e.mode;
    }

    // A file from `source` (or `content`) at `destination`; false when it cannot go there.
    bool file(const std::string& destination, const std::string& source, const std::string& content,
              unsigned mode) {
        if (!ensure_parents(destination)) {
            return false;
        }
        Kind k = kind_of(destination);
        if (k == Kind::Dir) {
            return fail(destination + " is a directory");
        }
        if (k == Kind::Unknown) {
            return fail(with_errno("cannot install " + destination));
        }
        Action& a = change(k == Kind::Absent ? Op::New : Op::Replace, destination, mode);
        a.source = source;
        a.content = content;
        return true;
    }

    // The installation record, put in place by the commit itself.
    void record(const std::string& text) {
        if (!ensure_parents(kMarker)) {
            return;
        }
        if (kind_of(kMarker) == Kind::Dir) {
            fail(std::string(kMarker) + " is a directory");
            return;
        }
        change(Op::Mark, kMarker, 0644).content = text;
    }

    void step(int percent, const std::string& message) {
        Action a;
        a.say = Action::Say::Step;
        a.percent = percent;
        a.message = message;
        t_.add(std::move(a));
    }

    void say(const std::string& message) {
        Action a;
        a.say = Action::Say::Message;
        a.message = message;
        t_.add(std::move(a));
    }

    Action& change(Op op, const std::string& path, unsigned mode) {
        Action a;
        a.changes = true;
        a.record = {op, t_.number(), path, 0};
        a.mode = mode;
        t_.add(std::move(a));
        return t_.actions.back();
    }

    bool fail(const std::string& why) {
        job_.report.error(why);
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }

  private:
    JobContext& job_;
    Transaction& t_;
    std::unordered_set<std::string> known_;  // existing directories, used as they are
    std::map<std::string, unsigned> modes_;  // directories of the job, with their modes
    bool failed_ = false;
};

std::string digest_of_file(const std::string& path, bool& ok) {
    std::string content;
    ok = read_file(path, content).empty();
    return ok ? sha256_hex(content) : "";
}

std::string digest_of_tree_file(const std::string& top, const std::string& rel, bool& ok) {
    std::string content;
    ok = read_tree_file(top, rel, content).empty();
    return ok ? sha256_hex(content) : "";
}

}  // namespace

int run_install(JobContext& job) {
    const Options& o = job.options;
    Report& report = job.report;
    Transaction t;
    t.description = "installation from " + o.manifest;
    t.top = job.top;
    if (job.recovery.pending) {
        t.earlier = job.recovery.records;
        t.next_n = job.recovery.last_n + 1;
    }
    auto manifest = load_manifest(o.manifest, tree_check(job.top, false), report);
    if (!manifest || (!manifest->errors.empty() && !o.force)) {
        return give_up(job, "the manifest has errors");
    }
    if (!manifest->errors.empty()) {
        report.say("going on without the bad lines (--force)");
    }

    // What the release installed now shipped as configuration, and what it installed.
    ShippedConfig shipped;
    if (std::string text; read_file(kShippedConfig, text).empty()) {
        shipped = parse_shipped_config(text);
    }
    std::optional<Manifest> installed;
    if (!job.recovery.pending && kind_of(kMarker) == Kind::File) {
        if (std::string text; read_file(kMarker, text).empty()) {
            installed = parse_manifest(text, kMarker, nullptr);
        }
    }

    InstallPlanner plan(job, t);
    std::vector<std::pair<std::string, std::string>> sums;
    std::set<std::string> destinations;
    const auto& entries = manifest->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const int percent = entry_percent(i + 1, entries.size());
        destinations.insert(e.destination);
        if (e.is_directory()) {
            plan.directory(e, percent);
        } else if (const Kind k = kind_of(e.destination);
                   e.section == "config" && k != Kind::Absent && k != Kind::Unknown) {
            plan.step(percent, "Keeping the existing " + e.destination);
            // The digest of what was shipped stays; without one, the file counts as shipped
            // only when it still is the tree's copy.
            if (auto it = shipped.find(e.destination); it != shipped.end()) {
                sums.emplace_back(e.destination, it->second);
            } else {
                bool ok_tree = false;
                bool ok_here = false;
                std::string tree_sum = digest_of_tree_file(job.top, e.source, ok_tree);
                if (ok_tree && kind_of(e.destination) == Kind::File &&
                    digest_of_file(e.destination, ok_here) == tree_sum && ok_here) {
                    sums.emplace_back(e.destination, tree_sum);
                }
            }
        } else {
            plan.step(percent, "Installing " + e.destination);
            if (plan.file(e.destination, e.source, "", e.mode) && e.section == "config") {
                bool ok = false;
                std::string sum = digest_of_tree_file(job.top, e.source, ok);
                if (ok) {
                    sums.emplace_back(e.destination, sum);
                }
            }
        }
        if (plan.failed() && !o.force) {
            return give_up(job, "stopped after an error");
        }
    }

    // The release installed before: what the new one does not have goes.
    if (installed) {
        for (auto it = installed->entries.rbegin(); it != installed->entries.rend(); ++it) {
            if (destinations.count(it->destination) != 0) {
                continue;
            }
            if (it->is_directory()) {
                t.rmdirs.push_back({Op::Rmdir, 0, it->destination, 0});
            } else if (it->section != "config") {
                Kind k = kind_of(it->destination);
                if (k == Kind::File || k == Kind::Link || k == Kind::Other) {
                    plan.say("Removing " + it->destination + ": the new release does not have it");
                    plan.change(Op::Remove, it->destination, 0);
                }
            }
        }
    }

    // The record last: once it is in place, everything it names is.
    plan.file(kShippedConfig, "", format_shipped_config(sums), 0644);
    plan.step(95, std::string("Recording the installation in ") + kMarker);
    plan.record(manifest->text);
    if (plan.failed() && !o.force) {
        return give_up(job, "stopped after an error");
    }
    return conclude(job, t, run_transaction(t, o.force, report, Stop{job.interrupted}));
}

}  // namespace backend
