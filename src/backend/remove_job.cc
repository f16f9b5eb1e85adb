// -e: removes the files of a Manifest, then the installation record, then the directories that
// are left empty. With --skip-sections config it is the first run of an upgrade: the old
// release stays aside until the installation of the new one commits.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/paths.h"
#include "backend/planner.h"
#include "backend/report.h"
#include "backend/sha256.h"
#include "backend/shipped_config.h"
#include "backend/tree.h"

namespace backend {

namespace {

// Whether a configuration file is no longer what the release shipped. Without a record of
// that, it is compared with the tree's copy when the tree holds the same release; otherwise
// it counts as changed, so that it is kept.
class ConfigCheck {
  public:
    ConfigCheck(const std::string& top, const Manifest& installed) : top_(top) {
        if (std::string text; !read_file(kShippedConfig, text)) {
            shipped_ = parse_shipped_config(text);
        }
        std::string text;
        if (installed.release && !read_tree_file(top, "Manifest", text)) {
            const Manifest tree = parse_manifest(text, "Manifest", nullptr);
            same_release_ = tree.release == installed.release;
            for (const auto& t : tree.entries) {
                if (!t.is_directory()) {
                    tree_sources_.emplace(t.destination, t.source);
                }
            }
        }
    }

    bool changed(const Entry& e) const {
        std::string current;
        if (kind_of(e.destination) != Kind::File || read_file(e.destination, current)) {
            return true;
        }
        if (auto it = shipped_.find(e.destination); it != shipped_.end()) {
            return sha256_hex(current) != it->second;
        }
        if (!same_release_) {
            return true;
        }
        if (auto it = tree_sources_.find(e.destination); it != tree_sources_.end()) {
            std::string copy;
            return read_tree_file(top_, it->second, copy) || copy != current;
        }
        return true;
    }

  private:
    std::string top_;
    ShippedConfig shipped_;
    std::unordered_map<std::string, std::string> tree_sources_;  // destination: its first source
    bool same_release_ = false;
};

class RemovePlanner : public Planner {
  public:
    explicit RemovePlanner(JobContext& job) : Planner(job, description_of(job.options)) {
        t_.keep_open = keep_config_;
    }

    static std::string description_of(const Options& o) {
        std::string description = "removal of " + o.manifest;
        if (!o.skip.empty()) {
            description += ", keeping the sections " + o.skip;
        }
        return description;
    }

    const std::string& description() const { return t_.description; }

    // What the configuration files are compared with is read before the plan grows, so that
    // the tree's Manifest read for it is gone by then.
    bool accepts() override {
        const auto& entries = manifest_.entries;
        if (std::any_of(entries.begin(), entries.end(),
                        [](const Entry& e) { return e.section == "config"; })) {
            config_.emplace(job_.top, manifest_);
        }
        return true;
    }

    bool plan_end() override {
        record();
        if (!keep_config_ && kind_of(kShippedConfig) != Kind::Absent) {
            change(Op::Remove, kShippedConfig);
        }
        const auto& entries = manifest_.entries;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->is_directory() && !section_skipped(job_.options, it->section)) {
                t_.rmdirs.push_back({Op::Rmdir, 0, it->destination, 0});
            }
        }
        return true;
    }

  private:
    void entry(const Entry& e, int percent) override {
        if (e.is_directory()) {
            return;
        }
        if (section_skipped(job_.options, e.section)) {
            say("Leaving " + e.destination + " in place (" + e.section + ")");
            return;
        }
        step(percent, "Removing ", e.destination);
        switch (kind_of(e.destination)) {
            case Kind::Dir:
                fail(e.destination + " is a directory, not the file that was installed");
                break;
            case Kind::Absent:
                say(e.destination + " is already gone");
                break;
            case Kind::Unknown:
                fail(Error::from_errno("cannot remove " + e.destination));
                break;
            default:
                file(e);
        }
    }

    void file(const Entry& e) {
        if (e.section != "config") {
            change(Op::Remove, e.destination);
            return;
        }
        if (!config_) {
            config_.emplace(job_.top, manifest_);
        }
        if (!config_->changed(e)) {
            change(Op::Remove, e.destination);
            return;
        }
        const std::string saved = e.destination + ".rpmsave";
        if (kind_of(saved) != Kind::Absent) {
            change(Op::Remove, saved);
        }
        say("Keeping " + e.destination + " as " + saved +
            ": it is not the file that the release shipped");
        change(Op::Save, e.destination);
    }

    // The record stays until the very end: while it is there, the product counts as
    // installed, so that an interrupted removal is run again and an upgrade's old release
    // can still come back.
    void record() {
        if (keep_config_) {
            step(92, std::string("Keeping the installation record ") + kMarker +
                         " until the new release replaces it");
            return;
        }
        step(92, std::string("Removing the installation record ") + kMarker);
        if (const Kind k = kind_of(kMarker); k == Kind::Dir) {
            fail(std::string(kMarker) + " is a directory, not the installation record");
        } else if (k != Kind::Absent) {
            change(Op::Drop, kMarker);
        }
    }

    bool keep_config_ = section_skipped(job_.options, "config");
    std::optional<ConfigCheck> config_;  // once the Manifest is loaded
};

// Whether the job finds its work done already: by the run that recovery finished, or by the
// job it waited for (planned again from what is there now).
bool already_done(JobContext& job) {
    const Options& o = job.options;
    if (kind_of(o.manifest) != Kind::Absent) {
        return false;
    }
    if (job.recovery.completed == RemovePlanner::description_of(o)) {
        job.report.step(100, "Finished");
        job.report.log("the " + job.recovery.completed +
                       " was complete once its interrupted run was finished");
        return true;
    }
    if (job.manifest_before_locks && o.manifest == kMarker) {
        job.report.tell(o.manifest +
                        " went away while this job waited for the one before it: "
                        "nothing is installed, as the removal asks");
        job.report.step(100, "Finished");
        return true;
    }
    return false;
}

}  // namespace

int run_remove(JobContext& job) {
    if (already_done(job)) {
        return 0;
    }
    RemovePlanner plan(job);
    return plan.run(nullptr, true);
}

}  // namespace backend
