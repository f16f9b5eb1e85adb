// -e: removes the files of a Manifest, then the installation record, then the directories that
// are left empty. With --skip-sections config it is the first run of an upgrade: the old
// release stays aside until the installation of the new one commits.
#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/paths.h"
#include "backend/report.h"
#include "backend/sha256.h"
#include "backend/shipped_config.h"
#include "backend/transaction.h"
#include "backend/tree.h"

namespace backend {

namespace {

Action message(Action::Say say, int percent, const std::string& text) {
    Action a;
    a.say = say;
    a.percent = percent;
    a.message = text;
    return a;
}

Action change(Transaction& t, Op op, const std::string& path) {
    Action a;
    a.changes = true;
    a.record = {op, t.number(), path, 0};
    return a;
}

// Whether a configuration file is no longer what the release shipped. Without a record of
// that, it is compared with the tree's copy when the tree holds the same release; otherwise
// it counts as changed, so that it is kept.
class ConfigCheck {
  public:
    ConfigCheck(const std::string& top, const Manifest& installed) : top_(top) {
        if (std::string text; read_file(kShippedConfig, text).empty()) {
            shipped_ = parse_shipped_config(text);
        }
        std::string text;
        if (installed.release && read_tree_file(top, "Manifest", text).empty()) {
            tree_ = parse_manifest(text, "Manifest", nullptr);
            same_release_ = tree_.release == installed.release;
        }
    }

    bool changed(const Entry& e) const {
        std::string current;
        if (kind_of(e.destination) != Kind::File || !read_file(e.destination, current).empty()) {
            return true;
        }
        if (auto it = shipped_.find(e.destination); it != shipped_.end()) {
            return sha256_hex(current) != it->second;
        }
        if (!same_release_) {
            return true;
        }
        for (const auto& t : tree_.entries) {
            if (t.destination == e.destination && !t.is_directory()) {
                std::string copy;
                return !read_tree_file(top_, t.source, copy).empty() || copy != current;
            }
        }
        return true;
    }

  private:
    std::string top_;
    ShippedConfig shipped_;
    Manifest tree_;
    bool same_release_ = false;
};

}  // namespace

int run_remove(JobContext& job) {
    const Options& o = job.options;
    Report& report = job.report;
    Transaction t;
    t.description = "removal of " + o.manifest;
    if (!o.skip.empty()) {
        t.description += ", keeping the sections " + o.skip;
    }
    const bool keep_config = section_skipped(o, "config");
    t.keep_open = keep_config;
    if (job.recovery.completed == t.description && kind_of(o.manifest) == Kind::Absent) {
        report.step(100, "Finished");
        report.log("the " + t.description + " was complete once its interrupted run was finished");
        return 0;
    }
    // Planned again from what is there now: the job waited for may have done this one's work.
    if (job.manifest_before_locks && o.manifest == kMarker && kind_of(o.manifest) == Kind::Absent) {
        report.tell(o.manifest +
                    " went away while this job waited for the one before it: "
                    "nothing is installed, as the removal asks");
        report.step(100, "Finished");
        return 0;
    }
    auto manifest = load_manifest(o.manifest, nullptr, report);
    if (!manifest || (!manifest->errors.empty() && !o.force)) {
        return give_up(job, "the manifest has errors");
    }
    if (!manifest->errors.empty()) {
        report.say("going on without the bad lines (--force)");
    }
    const ConfigCheck config(job.top, *manifest);
    bool failed = false;
    auto fail = [&](const std::string& why) {
        report.error(why);
        failed = true;
    };

    const auto& entries = manifest->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.is_directory()) {
            continue;
        }
        if (section_skipped(o, e.section)) {
            t.add(message(Action::Say::Message, 0,
                          "Leaving " + e.destination + " in place (" + e.section + ")"));
            continue;
        }
        t.add(message(Action::Say::Step, entry_percent(i + 1, entries.size()),
                      "Removing " + e.destination));
        switch (kind_of(e.destination)) {
            case Kind::Dir:
                fail(e.destination + " is a directory, not the file that was installed");
                break;
            case Kind::Absent:
                t.add(message(Action::Say::Message, 0, e.destination + " is already gone"));
                break;
            case Kind::Unknown:
                fail(with_errno("cannot remove " + e.destination));
                break;
            default:
                if (e.section == "config" && config.changed(e)) {
                    const std::string saved = e.destination + ".rpmsave";
                    if (kind_of(saved) != Kind::Absent) {
                        t.add(change(t, Op::Remove, saved));
                    }
                    Action a = change(t, Op::Save, e.destination);
                    a.say = Action::Say::Message;
                    a.message = "Keeping " + e.destination + " as " + saved +
                                ": it is not the file that the release shipped";
                    t.add(std::move(a));
                } else {
                    t.add(change(t, Op::Remove, e.destination));
                }
        }
        if (failed && !o.force) {
            return give_up(job, "stopped after an error");
        }
    }
    // The record stays until the very end: while it is there, the product counts as
    // installed, so that an interrupted removal is run again and an upgrade's old release
    // can still come back.
    if (keep_config) {
        t.add(message(Action::Say::Step, 92,
                      std::string("Keeping the installation record ") + kMarker +
                          " until the new release replaces it"));
    } else {
        t.add(message(Action::Say::Step, 92,
                      std::string("Removing the installation record ") + kMarker));
        if (Kind k = kind_of(kMarker); k == Kind::Dir) {
            fail(std::string(kMarker) + " is a directory, not the installation record");
        } else if (k != Kind::Absent) {
            t.add(change(t, Op::Drop, kMarker));
        }
    }
    if (!keep_config && kind_of(kShippedConfig) != Kind::Absent) {
        t.add(change(t, Op::Remove, kShippedConfig));
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->is_directory() && !section_skipped(o, it->section)) {
            t.rmdirs.push_back({Op::Rmdir, 0, it->destination, 0});
        }
    }
    if (failed && !o.force) {
        return give_up(job, "stopped after an error");
    }
    return conclude(job, t, run_transaction(t, o.force, report, Stop{job.interrupted, true}));
}

}  // namespace backend
