#include "backend/transaction.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "backend/file_ops.h"
#include "backend/installer_watch.h"
#include "backend/journal.h"
#include "backend/paths.h"
#include "backend/recovery.h"
#include "backend/report.h"
#include "backend/safe_path.h"

namespace backend {

namespace {

std::vector<Record> records_of(const Transaction& t) {
    std::vector<Record> records;
    records.push_back({Op::Run, 0, t.description, 0});
    for (const auto& a : t.actions) {
        if (a.changes) {
            records.push_back(a.record);
        }
    }
    records.insert(records.end(), t.rmdirs.begin(), t.rmdirs.end());
    return records;
}

std::string copy_in(const Transaction& t, const Action& a) {
    const Record& r = a.record;
    UniqueFd source;
    if (!a.source.empty()) {
        source = open_beneath(t.top, a.source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (!source) {
            return with_errno("cannot read " + a.source + " in the installation tree " + t.top);
        }
        if (fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return a.source + " is not a file of the installation tree " + t.top;
        }
    }
    return write_temp(temp_path(r.path, r.n), source.get(), a.content, a.mode, r.path);
}

std::string make_change(const Transaction& t, const Action& a) {
    const Record& r = a.record;
    switch (r.op) {
        case Op::Mkdir:
            return make_dir(r.path, a.mode);
        case Op::Chmod:
            return chmod_dir(r.path, a.mode);
        case Op::New:
        case Op::Replace:
        case Op::Mark:
            return copy_in(t, a);
        case Op::Remove:
            return rename_path(r.path, kept_path(r.path, r.n));
        case Op::Save:
            return rename_new(r.path, r.path + ".rpmsave");
        default:
            return "";
    }
}

// The renames that make the new files visible.
std::string put_in_place(const Action& a) {
    const Record& r = a.record;
    if (r.op == Op::New) {
        return rename_new(temp_path(r.path, r.n), r.path);
    }
    if (r.op == Op::Replace) {
        const std::string kept = kept_path(r.path, r.n);
        if (std::string why = rename_path(r.path, kept); !why.empty()) {
            return why;
        }
        std::string why = rename_path(temp_path(r.path, r.n), r.path);
        if (!why.empty()) {
            (void)rename_path(kept, r.path);  // the old file back under its name
        }
        return why;
    }
    return "";
}

}  // namespace

Outcome run_transaction(Transaction& t, bool force, Report& report, const Stop& stop) {
    std::vector<Record> all = t.earlier;
    const std::vector<Record> mine = records_of(t);
    all.insert(all.end(), mine.begin(), mine.end());

    auto undo = [&](Outcome outcome) {
        if (std::string why = roll_back(all, report); !why.empty()) {
            report.error("cannot put everything back; the next run of installer-cli tries again");
        } else if (!t.earlier.empty()) {
            report.say("the upgrade is undone: the release before it is back in place");
        } else {
            report.say("everything is back as it was");
        }
        return outcome;
    };
    // Why the job stops now, if it does.
    auto stopping = [&](bool look_now = false) {
        if (stop.interrupted != 0) {
            return Outcome::Interrupted;
        }
        if (stop.watch_installer && installer_gone(look_now)) {
            report.warning("the installer that started the " + t.description +
                           " is gone: the job is undone");
            return Outcome::Orphaned;
        }
        return Outcome::Done;
    };
    auto failed = [&](const std::string& why) {
        report.error(why);
        return !force;
    };

    std::string why = t.earlier.empty() ? create_journal(mine) : append_journal(mine);
    if (!why.empty()) {
        report.error(why);
        return t.earlier.empty() ? Outcome::Failed : undo(Outcome::Failed);
    }

    // Opened before the first write, so that every write-back error from here on is seen.
    Flusher flusher(dirs_of(all));
    bool wrote = false;
    for (auto& a : t.actions) {
        if (const Outcome why_stop = stopping(); why_stop != Outcome::Done) {
            return undo(why_stop);
        }
        if (a.say == Action::Say::Step) {
            report.step(a.percent, a.message);
        } else if (a.say == Action::Say::Message) {
            report.say(a.message);
        }
        if (!a.changes) {
            continue;
        }
        wrote = wrote || a.record.op == Op::New || a.record.op == Op::Replace ||
                a.record.op == Op::Mark;
        if (why = make_change(t, a); !why.empty()) {
            a.failed = true;
            if (failed(why)) {
                return undo(Outcome::Failed);
            }
        }
    }
    if (wrote) {
        // The data on disk before any new name points at it.
        if (why = flusher.flush(); !why.empty()) {
            report.error(why);
            return undo(Outcome::Failed);
        }
        for (const auto& a : t.actions) {
            if (!a.changes || a.failed) {
                continue;
            }
            if (why = put_in_place(a); !why.empty() && failed(why)) {
                return undo(Outcome::Failed);
            }
        }
    }
    if (const Outcome why_stop = stopping(); why_stop != Outcome::Done) {
        return undo(why_stop);
    }
    if (why = flusher.flush(); !why.empty()) {
        report.error(why);
        return undo(Outcome::Failed);
    }
    if (t.keep_open) {
        // Left kept, the old release waits for a new one that no installer brings any more.
        if (const Outcome why_stop = stopping(true); why_stop != Outcome::Done) {
            return undo(why_stop);
        }
        if (why = append_journal({{Op::Kept, 0, "", 0}}); !why.empty()) {
            report.error(why);
            return undo(Outcome::Failed);
        }
        // The installer may have gone while the record was written.
        if (const Outcome why_stop = stopping(true); why_stop == Outcome::Orphaned) {
            return undo(why_stop);
        }
        return Outcome::Done;
    }
    if (why = append_journal({{Op::Commit, 0, "", 0}}); !why.empty()) {
        report.error(why);
        return undo(Outcome::Failed);
    }
    // Past the commit nothing is undone: what fails now, the next run finishes.
    if (why = complete(all, report); !why.empty()) {
        report.warning("the " + t.description +
                       " is done, but cleaning up after it failed; the "
                       "next run of installer-cli finishes that");
    }
    return Outcome::Done;
}

}  // namespace backend
