#include "backend/recovery.h"

#include <functional>
#include <set>

#include "backend/file_ops.h"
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

// Flushes what was put back or dropped, sweeps, and closes the journal.
std::string close_out(const std::vector<Record>& records, Flusher& flusher, Report& report) {
    for (const auto& dir : dirs_of(records)) {
        sweep_dir(dir, {}, report);
    }
    if (std::string why = flusher.flush(); !why.empty()) {
        return why;
    }
    return remove_journal();
}

void remove_empty_dir(const std::string& dir, Report& report,
                      const std::function<void(const std::string&)>& note) {
    sweep_dir(dir, {}, report);
    bool not_empty = false;
    std::string why = remove_dir(dir, not_empty);
    if (!why.empty()) {
        note(why);
    } else if (not_empty) {
        report.say("Keeping the directory " + dir + ": it is not empty");
    } else {
        report.say("Removed the directory " + dir);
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

std::string roll_back(const std::vector<Record>& records, Report& report) {
    Flusher flusher(dirs_of(records));
    std::string first;
    auto note = [&](const std::string& why) {
        if (!why.empty()) {
            report.error(why);
            if (first.empty()) {
                first = why;
            }
        }
    };
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const Record& r = *it;
        switch (r.op) {
            case Op::Mark:
                note(unlink_if_there(temp_path(r.path, r.n)));
                break;
            case Op::New:
                note(unlink_if_there(temp_path(r.path, r.n)));
                if (Kind k = kind_of(r.path); k != Kind::Absent && k != Kind::Dir) {
                    note(unlink_if_there(r.path));
                }
                break;
            case Op::Replace:
                note(unlink_if_there(temp_path(r.path, r.n)));
                [[fallthrough]];
            case Op::Remove:
                if (kind_of(kept_path(r.path, r.n)) != Kind::Absent) {
                    note(rename_path(kept_path(r.path, r.n), r.path));
                }
                break;
            case Op::Save: {
                const std::string saved = r.path + ".rpmsave";
                if (kind_of(r.path) == Kind::Absent && kind_of(saved) != Kind::Absent) {
                    note(rename_path(saved, r.path));
                }
                break;
            }
            case Op::Chmod: {
                struct stat st;
                if (kind_of(r.path, &st) == Kind::Dir && (st.st_mode & 07777) != r.mode) {
                    note(chmod_dir(r.path, r.mode));
                }
                break;
            }
            case Op::Mkdir: {
                sweep_dir(r.path, {}, report);
                bool not_empty = false;
                note(remove_dir(r.path, not_empty));
                if (not_empty) {
                    report.say("Keeping the directory " + r.path + ": it is not empty");
                }
                break;
            }
            default:
                break;
        }
    }
    if (!first.empty()) {
        return first;
    }
    return close_out(records, flusher, report);
}

std::string complete(const std::vector<Record>& records, Report& report) {
    Flusher flusher(dirs_of(records));
    std::string first;
    auto note = [&](const std::string& why) {
        if (!why.empty()) {
            report.error(why);
            first = first.empty() ? why : first;
        }
    };
    // The new installation record first: from now on it names what is in place.
    for (const auto& r : records) {
        if (r.op == Op::Mark && kind_of(temp_path(r.path, r.n)) != Kind::Absent) {
            note(rename_path(temp_path(r.path, r.n), r.path));
            note(sync_dir(dir_of(r.path)));
        }
    }
    for (const auto& r : records) {
        if (r.op == Op::Replace || r.op == Op::Remove) {
            note(unlink_if_there(kept_path(r.path, r.n)));
        }
    }
    // The installation record goes last, after the journal: until then the product still
    // counts as installed, so a crash before leaves a removal that the next one repeats.
    std::vector<std::string> dropped;
    for (const auto& r : records) {
        if (r.op == Op::Drop) {
            dropped.push_back(r.path);
        }
    }
    auto holds_dropped = [&](const std::string& dir) {
        for (const auto& d : dropped) {
            if (d.rfind(dir + "/", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    // The Rmdir records come deepest first; a directory that a later change uses again stays.
    std::vector<std::string> last_dirs;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.op != Op::Rmdir) {
            continue;
        }
        bool reused = false;
        for (size_t j = i + 1; j < records.size() && !reused; ++j) {
            reused = records[j].path == r.path &&
                     (records[j].op == Op::Mkdir || records[j].op == Op::Chmod ||
                      records[j].op == Op::Dir);
        }
        if (reused || kind_of(r.path) != Kind::Dir) {
            continue;
        }
        if (holds_dropped(r.path)) {
            last_dirs.push_back(r.path);
            continue;
        }
        remove_empty_dir(r.path, report, note);
    }
    if (!first.empty()) {
        return first;
    }
    if (std::string why = close_out(records, flusher, report); !why.empty()) {
        return why;
    }
    for (const auto& d : dropped) {
        note(unlink_if_there(d));
    }
    for (const auto& d : last_dirs) {
        remove_empty_dir(d, report, note);
    }
    for (const auto& d : dropped) {
        std::string dir = dir_of(d);
        note(sync_dir(kind_of(dir) == Kind::Dir ? dir : dir_of(dir)));
    }
    return first;
}

Recovery recover(Job job, Report& report) {
    Recovery result;
    bool present = false;
    ParsedJournal journal;
    if (std::string why = load_journal(present, journal); !why.empty()) {
        result.error = why;
        return result;
    }
    if (!present) {
        return result;
    }
    if (journal.damaged) {
        result.error = std::string("the journal ") + kJournal + " is damaged (" + journal.damage +
                       "); nothing is changed until it has been looked at";
        return result;
    }
    const std::string what = description(journal.records);
    if (journal.committed) {
        report.say("recovery: finishing the " + what + ", which was interrupted after its commit");
        result.error = complete(journal.records, report);
        if (result.error.empty()) {
            report.say("recovery: the " + what + " is complete");
            result.completed = what;
        }
        return result;
    }
    if (journal.kept && job == Job::Install) {
        report.say("the " + what +
                   " keeps the release before this one aside: this installation "
                   "completes the upgrade, or puts that release back if it fails");
        result.pending = true;
        result.records = journal.records;
        result.last_n = journal.last_n;
        return result;
    }
    report.say(journal.kept ? "recovery: undoing the unfinished upgrade begun by the " + what
                            : "recovery: undoing the interrupted " + what);
    result.error = roll_back(journal.records, report);
    if (result.error.empty()) {
        report.say("recovery: the " + what + " is undone; the host is as it was before it");
    }
    return result;
}

}  // namespace backend
