#include "backend/recovery.h"

#include <cerrno>
#include <optional>
#include <set>
#include <unordered_map>

#include "backend/file_ops.h"
#include "backend/flusher.h"
#include "backend/journal.h"
#include "backend/paths.h"
#include "backend/report.h"

namespace backend {

namespace {

std::string description(const std::vector<Record>& records) {
    for (const auto& r : records) {
        if (r.op == Op::Run) {
            return r.path;
        }
    }
    return "job";
}

// Each error of a series of steps reported as it comes; the first is the series' own.
class Errors {
  public:
    explicit Errors(Report& report) : report_(report) {}
    void note(Error e) {
        if (e) {
            report_.error(e);
            if (!first_) {
                first_ = std::move(e);
            }
        }
    }
    Error first() const { return first_; }
    bool any() const { return static_cast<bool>(first_); }

  private:
    Report& report_;
    Error first_;
};

// Flushes what was put back or dropped, sweeps, and closes the journal.
Error close_out(const std::vector<Record>& records, Flusher& flusher, Report& report) {
    for (const auto& dir : dirs_of(records)) {
        sweep_dir(dir, {}, report);
    }
    if (Error why = flusher.flush()) {
        return why;
    }
    return remove_journal();
}

void remove_empty_dir(const std::string& dir, Report& report, Errors& errors) {
    sweep_dir(dir, {}, report);
    const Error why = remove_dir(dir);
    if (why.code() == ENOTEMPTY) {
        report.say("Keeping the directory " + dir + ": it is not empty");
    } else if (why.code() == EBUSY) {
        // A file system mounted there is the administrator's: the directory stays for it.
        report.say("Keeping the directory " + dir + ": a file system is mounted on it");
    } else if (why) {
        errors.note(why);
    } else {
        report.say("Removed the directory " + dir);
    }
}

// Puts back what one change did.
void undo(const Record& r, Report& report, Errors& errors) {
    switch (r.op) {
        case Op::Mark:
            errors.note(unlink_if_there(temp_path(r.path, r.n)));
            break;
        case Op::New:
            errors.note(unlink_if_there(temp_path(r.path, r.n)));
            if (Kind k = kind_of(r.path); k != Kind::Absent && k != Kind::Dir) {
                errors.note(unlink_if_there(r.path));
            }
            break;
        case Op::Replace:
            errors.note(unlink_if_there(temp_path(r.path, r.n)));
            [[fallthrough]];
        case Op::Remove:
            if (kind_of(kept_path(r.path, r.n)) != Kind::Absent) {
                errors.note(rename_path(kept_path(r.path, r.n), r.path));
            }
            break;
        case Op::Save: {
            const std::string saved = r.path + ".rpmsave";
            if (kind_of(r.path) == Kind::Absent && kind_of(saved) != Kind::Absent) {
                errors.note(rename_path(saved, r.path));
            }
            break;
        }
        case Op::Chmod: {
            struct stat st;
            if (kind_of(r.path, &st) == Kind::Dir && (st.st_mode & 07777) != r.mode) {
                errors.note(chmod_dir(r.path, r.mode));
            }
            break;
        }
        case Op::Mkdir: {
            sweep_dir(r.path, {}, report);
            if (Error why = remove_dir(r.path); why.code() == ENOTEMPTY) {
                report.say("Keeping the directory " + r.path + ": it is not empty");
            } else {
                errors.note(why);
            }
            break;
        }
        default:
            break;
    }
}

// For each directory that a change uses (made, its mode set, or used as it is), the place of
// the last such change: a directory marked to go before it stays. One pass over the journal,
// so that a job of a million entries is finished as quickly as it was made.
class DirUses {
  public:
    explicit DirUses(const std::vector<Record>& records) {
        for (size_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            if (r.op == Op::Mkdir || r.op == Op::Chmod || r.op == Op::Dir) {
                last_[r.path] = i;
            }
        }
    }

    /// Whether a change after `records[i]` uses its directory again.
    bool reused_after(const std::vector<Record>& records, size_t i) const {
        const auto it = last_.find(records[i].path);
        return it != last_.end() && it->second > i;
    }

  private:
    std::unordered_map<std::string, size_t> last_;
};

// The installation record, dropped last, and the directories that hold it.
struct DroppedLast {
    std::vector<std::string> files;
    std::vector<std::string> dirs;

    bool holds(const std::string& dir) const {
        for (const auto& f : files) {
            if (f.rfind(dir + "/", 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

// The new installation record in place first: from now on it names what is there.
void put_new_record(const std::vector<Record>& records, Errors& errors) {
    for (const auto& r : records) {
        if (r.op == Op::Mark && kind_of(temp_path(r.path, r.n)) != Kind::Absent) {
            errors.note(rename_path(temp_path(r.path, r.n), r.path));
            errors.note(sync_dir(dir_of(r.path)));
        }
    }
}

// Whether the clean-up stops here: a signal came, or a step failed (what is left, the next
// run finishes).
bool stops(const volatile sig_atomic_t& interrupted, const Errors& errors) {
    return interrupted != 0 || errors.any();
}

// Removes the directories marked to go, deepest first (as the Rmdir records come), except one
// that a later change uses again; one that holds the dropped record waits for it.
void remove_marked_dirs(const std::vector<Record>& records, DroppedLast& last, Report& report,
                        Errors& errors, const volatile sig_atomic_t& interrupted) {
    const DirUses uses(records);
    for (size_t i = 0; i < records.size() && !stops(interrupted, errors); ++i) {
        const Record& r = records[i];
        if (r.op != Op::Rmdir || uses.reused_after(records, i) || kind_of(r.path) != Kind::Dir) {
            continue;
        }
        if (last.holds(r.path)) {
            last.dirs.push_back(r.path);
        } else {
            remove_empty_dir(r.path, report, errors);
        }
    }
}

// The record goes after the journal: until then the product still counts as installed, so a
// crash before leaves a removal that the next one repeats.
void drop_record(const DroppedLast& last, Report& report, Errors& errors) {
    for (const auto& d : last.files) {
        errors.note(unlink_if_there(d));
    }
    for (const auto& d : last.dirs) {
        remove_empty_dir(d, report, errors);
    }
    for (const auto& d : last.files) {
        const std::string dir = dir_of(d);
        errors.note(sync_dir(kind_of(dir) == Kind::Dir ? dir : dir_of(dir)));
    }
}

}  // namespace

std::vector<std::string> dirs_of(const std::vector<Record>& records) {
    std::set<std::string> dirs;
    for (const auto& r : records) {
        switch (r.op) {
            case Op::Run:
            case Op::Kept:
            case Op::Commit:
                break;
            case Op::Mkdir:
            case Op::Chmod:
            case Op::Dir:
            case Op::Rmdir:
                dirs.insert(r.path);
                if (r.path != "/") {
                    dirs.insert(dir_of(r.path));
                }
                break;
            default:
                dirs.insert(dir_of(r.path));
        }
    }
    dirs.insert(kStateDir);
    return {dirs.begin(), dirs.end()};
}

Error roll_back(const std::vector<Record>& records, Report& report) {
    Flusher flusher(dirs_of(records));
    Errors errors(report);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        undo(*it, report, errors);
    }
    if (errors.any()) {
        return errors.first();
    }
    return close_out(records, flusher, report);
}

Error complete(const std::vector<Record>& records, Report& report,
               const volatile sig_atomic_t& interrupted) {
    Flusher flusher(dirs_of(records));
    Errors errors(report);
    put_new_record(records, errors);
    DroppedLast last;
    for (const auto& r : records) {
        if (stops(interrupted, errors)) {
            break;
        }
        if (r.op == Op::Replace || r.op == Op::Remove) {
            errors.note(unlink_if_there(kept_path(r.path, r.n)));
        } else if (r.op == Op::Drop) {
            last.files.push_back(r.path);
        }
    }
    remove_marked_dirs(records, last, report, errors, interrupted);
    if (!errors.any() && interrupted != 0) {
        return Error::because("signal " + std::to_string(interrupted) +
                              " stopped the clean-up after the commit");
    }
    if (errors.any()) {
        return errors.first();
    }
    if (Error why = close_out(records, flusher, report)) {
        return why;
    }
    drop_record(last, report, errors);
    return errors.first();
}

namespace {

// An open journal whose job committed: finished.
Error finish(const ParsedJournal& journal, const std::string& what, Report& report,
             Recovery& recovery, const volatile sig_atomic_t& interrupted) {
    report.say("recovery: finishing the " + what + ", which was interrupted after its commit");
    if (Error why = complete(journal.records, report, interrupted)) {
        return why;
    }
    report.say("recovery: the " + what + " is complete");
    recovery.completed = what;
    return {};
}

// One that did not: undone.
Error undo_job(const ParsedJournal& journal, const std::string& what, Report& report) {
    report.say(journal.kept ? "recovery: undoing the unfinished upgrade begun by the " + what
                            : "recovery: undoing the interrupted " + what);
    if (Error why = roll_back(journal.records, report)) {
        return why;
    }
    report.say("recovery: the " + what + " is undone; the host is as it was before it");
    return {};
}

}  // namespace

Error recover(Job job, Report& report, Recovery& recovery,
              const volatile sig_atomic_t& interrupted) {
    recovery = Recovery();
    std::optional<ParsedJournal> journal;
    if (Error why = load_journal(journal)) {
        return why;
    }
    if (!journal) {
        return {};
    }
    if (journal->damaged) {
        return Error::because(std::string("the journal ") + kJournal + " is damaged (" +
                              journal->damage +
                              "); nothing is changed until it has been looked at");
    }
    const std::string what = description(journal->records);
    if (journal->committed) {
        return finish(*journal, what, report, recovery, interrupted);
    }
    if (journal->kept && job == Job::Install) {
        report.say("the " + what +
                   " keeps the release before this one aside: this installation "
                   "completes the upgrade, or puts that release back if it fails");
        recovery.pending = true;
        recovery.records = std::move(journal->records);
        recovery.last_n = journal->last_n;
        return {};
    }
    return undo_job(*journal, what, report);
}

}  // namespace backend
