#include "backend/transaction.h"

#include <fcntl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "backend/file_ops.h"
#include "backend/flusher.h"
#include "backend/installer_watch.h"
#include "backend/journal.h"
#include "backend/paths.h"
#include "backend/recovery.h"
#include "backend/report.h"
#include "backend/safe_path.h"
#include "base/file_list.h"

namespace backend {

namespace {

// The records of the upgrade this job completes, if any, then this job's own.
std::vector<Record> records_of(Transaction& t) {
    std::vector<Record> records;
    size_t changes = 0;
    for (const auto& a : t.actions) {
        changes += a.changes ? 1 : 0;
    }
    records.reserve(t.earlier.size() + 1 + changes + t.rmdirs.size());
    records.insert(records.end(), std::make_move_iterator(t.earlier.begin()),
                   std::make_move_iterator(t.earlier.end()));
    t.earlier.clear();
    records.push_back({Op::Run, 0, t.description, 0});
    for (const auto& a : t.actions) {
        if (a.changes) {
            records.push_back(a.record);
        }
    }
    records.insert(records.end(), t.rmdirs.begin(), t.rmdirs.end());
    return records;
}

Error copy_in(const Transaction& t, const Action& a, Flusher& flusher) {
    const Record& r = a.record;
    UniqueFd source;
    struct stat st = {};
    if (!a.source.empty()) {
        Result<UniqueFd> opened = open_beneath(t.top, a.source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!opened) {
            return opened.error();
        }
        source = std::move(*opened);
        if (fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return Error::because(a.source + " is not a file of the installation tree " + t.top);
        }
    }
    if (Error why = write_temp(temp_path(r.path, r.n), source.get(), st.st_size, a.content, a.mode,
                               r.path, a.digest != nullptr ? *a.digest : "", flusher)) {
        return why.code() == EBADMSG
                   ? Error::because("cannot install " + r.path + ": " + a.source +
                                    " is not the file that the tree's list of its files " +
                                    base::kFileListPath + " names")
                   : why;
    }
    return {};
}

Error make_change(const Transaction& t, const Action& a, Flusher& flusher) {
    const Record& r = a.record;
    switch (r.op) {
        case Op::Mkdir:
            return make_dir(r.path, a.mode);
        case Op::Chmod:
            return chmod_dir(r.path, a.mode);
        case Op::New:
        case Op::Replace:
        case Op::Mark:
            return copy_in(t, a, flusher);
        case Op::Remove:
            return rename_path(r.path, kept_path(r.path, r.n));
        case Op::Save:
            return rename_new(r.path, r.path + ".rpmsave");
        default:
            return {};
    }
}

// The renames that make the new files visible.
Error put_in_place(const Action& a) {
    const Record& r = a.record;
    if (r.op == Op::New) {
        return rename_new(temp_path(r.path, r.n), r.path);
    }
    if (r.op == Op::Replace) {
        const std::string kept = kept_path(r.path, r.n);
        if (Error why = rename_path(r.path, kept)) {
            return why;
        }
        Error why = rename_path(temp_path(r.path, r.n), r.path);
        if (why) {
            (void)rename_path(kept, r.path);  // the old file back under its name
        }
        return why;
    }
    return {};
}

bool writes_file(Op op) {
    return op == Op::New || op == Op::Replace || op == Op::Mark;
}

// One run of a transaction, step by step; each step says whether the job goes on.
class Run {
  public:
    Run(Transaction& t, bool force, Report& report, const Stop& stop)
        : t_(t),
          force_(force),
          report_(report),
          stop_(stop),
          earlier_(t.earlier.size()),
          all_(records_of(t)) {}

    Outcome run() {
        if (Error why = earlier_ == 0 ? create_journal(all_) : append_journal(all_, earlier_)) {
            report_.error(why);
            return earlier_ == 0 ? Outcome::Failed : undo(Outcome::Failed);
        }
        // Opened before the first write, so that every write-back error from here on is seen.
        Flusher flusher(dirs_of(all_), files_to_write());
        Outcome outcome = make_changes(flusher);
        if (outcome == Outcome::Done && wrote_) {
            outcome = put_all_in_place(flusher);
        }
        if (outcome == Outcome::Done) {
            outcome = stopping();
        }
        if (outcome == Outcome::Done) {
            outcome = checked(flusher.flush(moving(99)));
        }
        if (outcome != Outcome::Done) {
            return undo(outcome);
        }
        return t_.keep_open ? keep() : commit();
    }

  private:
    size_t files_to_write() const {
        return static_cast<size_t>(
            std::count_if(t_.actions.begin(), t_.actions.end(), [](const Action& a) {
                return a.changes && (a.record.op == Op::New || a.record.op == Op::Replace);
            }));
    }

    Outcome undo(Outcome outcome) {
        if (Error why = roll_back(all_, report_)) {
            report_.error("cannot put everything back; the next run of installer-cli tries again");
        } else if (earlier_ != 0) {
            report_.say("the upgrade is undone: the release before it is back in place");
        } else {
            report_.say("everything is back as it was");
        }
        return outcome;
    }

    // Why the job stops now, if it does.
    Outcome stopping(bool look_now = false) {
        if (stop_.interrupted != 0) {
            return Outcome::Interrupted;
        }
        if (stop_.watch_installer && installer_gone(look_now)) {
            report_.warning("the installer that started the " + t_.description +
                            " is gone: the job is undone");
            return Outcome::Orphaned;
        }
        return Outcome::Done;
    }

    // Failed when `why` is an error; reported in any case.
    Outcome checked(const Error& why) {
        if (!why) {
            return Outcome::Done;
        }
        report_.error(why);
        return Outcome::Failed;
    }

    // With --force, a change that fails is skipped.
    Outcome skippable(const Error& why) {
        if (!force_) {
            return checked(why);
        }
        report_.error(why);
        return Outcome::Done;
    }

    // Progress lines while the job waits for the disk, the scale rising towards `to`.
    Flusher::Progress moving(int to) {
        report_.flush();
        const int from = report_.percent();
        return [this, from, to](size_t done, size_t total) {
            const int percent = from + static_cast<int>(static_cast<size_t>(to - from) * done /
                                                        std::max<size_t>(total, 1));
            if (percent > report_.percent()) {
                report_.step(percent, "Writing to disk");
            }
        };
    }

    Outcome make_changes(Flusher& flusher) {
        for (auto& a : t_.actions) {
            if (const Outcome why_stop = stopping(); why_stop != Outcome::Done) {
                return why_stop;
            }
            if (a.say == Action::Say::Step) {
                report_.step(a.percent, a.said());
            } else if (a.say == Action::Say::Message) {
                report_.say(a.said());
            }
            if (!a.changes) {
                continue;
            }
            wrote_ = wrote_ || writes_file(a.record.op);
            if (Error why = make_change(t_, a, flusher)) {
                a.failed = true;
                if (skippable(why) != Outcome::Done) {
                    return Outcome::Failed;
                }
            }
        }
        return Outcome::Done;
    }

    // The data on disk before any new name points at it; then the renames.
    Outcome put_all_in_place(Flusher& flusher) {
        const int halfway = (report_.percent() + 99) / 2;
        if (const Outcome flushed = checked(flusher.flush_files(moving(halfway)));
            flushed != Outcome::Done) {
            return flushed;
        }
        for (const auto& a : t_.actions) {
            if (a.changes && !a.failed) {
                if (Error why = put_in_place(a); why && skippable(why) != Outcome::Done) {
                    return Outcome::Failed;
                }
            }
        }
        return Outcome::Done;
    }

    // The first run of an upgrade: the old release stays aside, the journal open ("kept").
    // Left kept, the old release would wait for a new one that no installer brings any more.
    Outcome keep() {
        if (const Outcome why_stop = stopping(true); why_stop != Outcome::Done) {
            return undo(why_stop);
        }
        if (checked(append_journal({{Op::Kept, 0, "", 0}})) != Outcome::Done) {
            return undo(Outcome::Failed);
        }
        // The installer may have gone while the record was written.
        if (stopping(true) == Outcome::Orphaned) {
            return undo(Outcome::Orphaned);
        }
        return Outcome::Done;
    }

    Outcome commit() {
        if (checked(append_journal({{Op::Commit, 0, "", 0}})) != Outcome::Done) {
            return undo(Outcome::Failed);
        }
        // Past the commit nothing is undone: what fails now, or is stopped by a signal, the
        // next run finishes.
        const Error why = complete(all_, report_, stop_.interrupted);
        if (!why) {
            return Outcome::Done;
        }
        if (stop_.interrupted != 0) {
            report_.warning("the " + t_.description + " is committed, but " + why.why() +
                            "; the next run of installer-cli finishes it");
            return Outcome::Interrupted;
        }
        if (!installs() || marker_waits()) {
            // A removal is done only when its files and the record are gone.
            report_.error("the " + t_.description + " is committed but not finished (" + why.why() +
                          "); the next run of installer-cli, or installer-cli --recover, "
                          "finishes it");
            return Outcome::Failed;
        }
        report_.warning("the " + t_.description +
                        " is done, but cleaning up after it failed; the "
                        "next run of installer-cli finishes that");
        return Outcome::Done;
    }

    // Whether the job puts a new installation record in place.
    bool installs() const {
        for (size_t i = earlier_; i < all_.size(); ++i) {
            if (all_[i].op == Op::Mark) {
                return true;
            }
        }
        return false;
    }

    // Whether the new record is still waiting beside its place.
    bool marker_waits() const {
        for (size_t i = earlier_; i < all_.size(); ++i) {
            const Record& r = all_[i];
            if (r.op == Op::Mark && kind_of(temp_path(r.path, r.n)) != Kind::Absent) {
                return true;
            }
        }
        return false;
    }

    Transaction& t_;
    bool force_;
    Report& report_;
    const Stop& stop_;
    const size_t earlier_;           // records of the upgrade's first run, first in all_
    const std::vector<Record> all_;  // the earlier job's and this one's
    bool wrote_ = false;
};

}  // namespace

Outcome run_transaction(Transaction& t, bool force, Report& report, const Stop& stop) {
    return Run(t, force, report, stop).run();
}

}  // namespace backend
