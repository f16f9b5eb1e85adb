// -i: installs the files of a Manifest and records it as the installed release. Over an
// installed release it replaces that release; after the first run of an upgrade it completes
// the upgrade, or puts the old release back when it fails.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "backend/file_ops.h"
#include "backend/jobs.h"
#include "backend/paths.h"
#include "backend/planner.h"
#include "backend/report.h"
#include "backend/safe_path.h"
#include "backend/sha256.h"
#include "backend/shipped_config.h"
#include "backend/tree.h"
#include "base/file_list.h"

namespace backend {

namespace {

// The digest of a file, or "" when it cannot be read.
std::string digest_of_file(const std::string& path) {
    std::string content;
    return !read_file(path, content) ? sha256_hex(content) : "";
}

std::string digest_of_tree_file(const std::string& top, const std::string& rel) {
    std::string content;
    return !read_tree_file(top, rel, content) ? sha256_hex(content) : "";
}

class InstallPlanner : public Planner {
  public:
    InstallPlanner(JobContext& job, const TreeList& list)
        : Planner(job, "installation from " + job.options.manifest), list_(list) {
        // What the release installed now shipped as configuration, and what it installed.
        if (std::string text; !read_file(kShippedConfig, text)) {
            shipped_ = parse_shipped_config(text);
        }
        if (!job.recovery.pending && kind_of(kMarker) == Kind::File) {
            if (std::string text; !read_file(kMarker, text)) {
                installed_ = parse_manifest(text, kMarker, nullptr);
            }
        }
    }

    // An empty release, or a Manifest that is not the tree's own as its list names it (cut
    // short, say), installs nothing.
    bool accepts() override {
        const Options& o = job_.options;
        if (std::none_of(manifest_.entries.begin(), manifest_.entries.end(),
                         [](const Entry& e) { return !e.is_directory(); })) {
            return fail("the manifest " + o.manifest + " names no file to install");
        }
        struct stat given;
        if (!list_.present() || kind_of(o.manifest, &given) != Kind::File) {
            return true;
        }
        const Result<struct stat> own = stat_beneath(t_.top, "Manifest");
        if (!own || given.st_dev != own->st_dev || given.st_ino != own->st_ino) {
            return true;
        }
        const std::string* listed = list_.digest("Manifest");
        if (listed == nullptr || *listed != sha256_hex(manifest_.text)) {
            return fail("the manifest " + o.manifest + " is not the one that the tree's list of " +
                        "its files " + base::kFileListPath + " names (changed or cut short)");
        }
        return true;
    }

    bool plan_end() override {
        drop_old_release();
        // The record last: once it is in place, everything it names is.
        file(kShippedConfig, "", format_shipped_config(sums_), 0644);
        step(95, std::string("Recording the installation in ") + kMarker);
        record(std::move(manifest_.text));
        return true;
    }

  private:
    // What stands at `path`: nothing, when the job makes the directory that holds it.
    Result<Kind> look_here(const std::string& path) const {
        return made_.count(dir_of(path)) != 0 ? Result<Kind>(Kind::Absent) : look_at(path);
    }

    void entry(const Entry& e, int percent) override {
        destinations_.insert(e.destination);
        const Result<Kind> here = look_here(e.destination);
        const Kind k = here ? *here : Kind::Unknown;
        if (e.is_directory()) {
            directory(e, percent);
        } else if (e.section == "config" && k != Kind::Absent && k != Kind::Unknown) {
            keep_config(e, percent);
        } else {
            step(percent, "Installing ", e.destination);
            if (file(e.destination, e.source, "", e.mode, &here) && e.section == "config") {
                note_shipped(e.destination, digest_of_tree_file(t_.top, e.source));
            }
        }
    }

    // An existing configuration file stays. The digest of what was shipped stays with it;
    // without one, the file counts as shipped only when it still is the tree's copy.
    void keep_config(const Entry& e, int percent) {
        step(percent, "Keeping the existing " + e.destination);
        if (auto it = shipped_.find(e.destination); it != shipped_.end()) {
            note_shipped(e.destination, it->second);
            return;
        }
        const std::string tree_sum = digest_of_tree_file(t_.top, e.source);
        if (kind_of(e.destination) == Kind::File && digest_of_file(e.destination) == tree_sum) {
            note_shipped(e.destination, tree_sum);
        }
    }

    void note_shipped(const std::string& destination, const std::string& digest) {
        if (!digest.empty()) {
            sums_.emplace_back(destination, digest);
        }
    }

    // Directories above `path` that are missing are made with mode 0755; false when one cannot.
    bool ensure_parents(const std::string& path) {
        std::vector<std::string> missing;
        for (std::string d = dir_of(path); d != "/" && d != "."; d = dir_of(d)) {
            if (known_.count(d) != 0 || modes_.count(d) != 0) {
                break;
            }
            const Kind k = kind_of(d);
            if (k == Kind::Absent) {
                missing.push_back(d);
                continue;
            }
            if (k == Kind::Dir || (k == Kind::Link && trusted_dir(d))) {
                if (Error why = kernel_fs_refusal(d)) {
                    return fail(why);
                }
                known_.insert(d);
                break;
            }
            return fail(parent_refusal(d, k));
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            change(Op::Mkdir, *it, 0755);
            modes_[*it] = 0755;
            made_.insert(*it);
        }
        return true;
    }

    // A link on the way is used as it is only when no one but root could have made it.
    static bool trusted_dir(const std::string& d) { return static_cast<bool>(open_dir_safely(d)); }

    static Error parent_refusal(const std::string& d, Kind k) {
        if (k == Kind::Link) {
            return Error::because(d + " is a symbolic link that someone other than root could " +
                                  "have made: nothing is done through it");
        }
        return k == Kind::Unknown ? Error::from_errno("cannot make the directory " + d)
                                  : Error::because("cannot make the directory " + d +
                                                   ": it exists and is not a directory");
    }

    void directory(const Entry& e, int percent) {
        if (!ensure_parents(e.destination)) {
            return;
        }
        step(percent, "Creating ", e.destination);
        if (auto it = modes_.find(e.destination); it != modes_.end()) {
            if (it->second != e.mode) {
                change(Op::Chmod, e.destination, e.mode).record.mode = it->second;
                it->second = e.mode;
            }
            return;
        }
        if (existing_directory(e)) {
            modes_[e.destination] = e.mode;
        }
    }

    // A directory entry for what stands there now; false when it cannot be one.
    bool existing_directory(const Entry& e) {
        struct stat st;
        switch (made_.count(dir_of(e.destination)) != 0 ? Kind::Absent
                                                        : kind_of(e.destination, &st)) {
            case Kind::Absent:
                change(Op::Mkdir, e.destination, e.mode);
                made_.insert(e.destination);
                return true;
            case Kind::Dir:
                if (Error why = kernel_fs_refusal(e.destination)) {
                    return fail(why);
                }
                if ((st.st_mode & 07777) != e.mode) {
                    change(Op::Chmod, e.destination, e.mode).record.mode = st.st_mode & 07777;
                } else {
                    change(Op::Dir, e.destination, e.mode);
                }
                return true;
            case Kind::Link:
                return fail(e.destination + " is a symbolic link: a directory belongs there, and " +
                            "nothing is done through the link");
            case Kind::Unknown:
                return fail(Error::from_errno("cannot make the directory " + e.destination));
            default:
                return fail("cannot make the directory " + e.destination +
                            ": it exists and is not a directory");
        }
    }

    // A file from `source` (or `content`) at `destination`, where `seen` stands (unless not
    // yet looked at); false when it cannot go there.
    bool file(const std::string& destination, const std::string& source, std::string content,
              unsigned mode, const Result<Kind>* seen = nullptr) {
        if (!ensure_parents(destination)) {
            return false;
        }
        const Result<Kind> looked = seen != nullptr ? *seen : look_here(destination);
        if (!looked) {
            return fail(Error::from_errno("cannot install " + destination, looked.error().code()));
        }
        const Kind k = *looked;
        if (k == Kind::Dir) {
            return fail(destination + " is a directory");
        }
        Action& a = change(k == Kind::Absent ? Op::New : Op::Replace, destination, mode);
        a.source = source;
        a.content = std::move(content);
        if (const std::string* listed = source.empty() ? nullptr : list_.digest(source)) {
            a.digest = listed;
        }
        return true;
    }

    void planned() override {
        installed_.reset();
        std::unordered_set<std::string_view>().swap(destinations_);
    }

    // The release installed before: what the new one does not have goes.
    void drop_old_release() {
        if (!installed_) {
            return;
        }
        for (auto it = installed_->entries.rbegin(); it != installed_->entries.rend(); ++it) {
            if (destinations_.count(it->destination) != 0) {
                continue;
            }
            if (it->is_directory()) {
                t_.rmdirs.push_back({Op::Rmdir, 0, it->destination, 0});
                continue;
            }
            const Kind k = kind_of(it->destination);
            if (it->section != "config" &&
                (k == Kind::File || k == Kind::Link || k == Kind::Other)) {
                say("Removing " + it->destination + ": the new release does not have it");
                change(Op::Remove, it->destination);
            }
        }
    }

    // The installation record, put in place by the commit itself.
    void record(std::string text) {
        if (!ensure_parents(kMarker)) {
            return;
        }
        if (kind_of(kMarker) == Kind::Dir) {
            fail(std::string(kMarker) + " is a directory");
            return;
        }
        change(Op::Mark, kMarker, 0644).content = std::move(text);
    }

    const TreeList& list_;
    ShippedConfig shipped_;
    std::optional<Manifest> installed_;
    std::vector<std::pair<std::string, std::string>> sums_;
    std::unordered_set<std::string_view> destinations_;  // into the Manifest's entries
    std::unordered_set<std::string> known_;              // existing directories, used as they are
    std::map<std::string, unsigned> modes_;              // directories of the job, with their modes
    std::set<std::string> made_;                         // directories the job makes
};

}  // namespace

int run_install(JobContext& job) {
    TreeList list;
    if (Error why = list.load(job.top)) {
        job.report.error(why);
        return give_up(job, "the installation tree's list of its files cannot be used");
    }
    const SourceCheck in_tree = tree_check(job.top, false);
    // A tree with a list holds only the files it names.
    const SourceCheck check = [&in_tree, &list](const std::string& source) {
        if (Error why = in_tree(source)) {
            return why;
        }
        if (list.present() && list.digest(source) == nullptr) {
            return Error::because(source + " is not in the tree's list of its files " +
                                  base::kFileListPath);
        }
        return Error();
    };
    InstallPlanner plan(job, list);
    return plan.run(check, false);
}

}  // namespace backend
