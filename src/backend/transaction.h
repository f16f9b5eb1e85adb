#pragma once
// A job as a transaction: its changes are planned first (nothing touched), written to the
// journal, made, flushed, and then committed or, on the first error, undone.
//
// Installing writes every new file beside its destination first; one syncfs puts the data on
// disk before any rename makes a new file visible; the renames follow, then another syncfs and
// the commit record. A removal moves each file aside under a name of its own. What was
// replaced or moved aside is dropped only after the commit. The installation record changes
// only after the commit (put in place, or removed last), so that it always names a whole
// release, and while a job is open the product still counts as installed if it was.

#include <csignal>
#include <string>
#include <vector>

#include "backend/journal.h"

namespace backend {

class Report;

/// One step of a job: a message, and the change it makes (if any).
struct Action {
    enum class Say { Nothing, Message, Step } say = Say::Nothing;
    bool changes = false;
    bool failed = false;  ///< skipped with --force
    int percent = 0;
    /// With a prefix, the message is the prefix and the record's path (one copy of the path).
    const char* prefix = nullptr;
    std::string message;
    Record record;
    std::string source;  ///< New, Replace: the file of the tree to copy; empty: `content`
    std::string content;
    const std::string* digest = nullptr;  ///< New, Replace: the SHA-256 that `source` must have
    unsigned mode = 0;                    ///< Mkdir, Chmod, New, Replace: the mode wanted

    std::string said() const { return prefix != nullptr ? prefix + record.path : message; }
};

struct Transaction {
    std::string description;  ///< "installation from Manifest"
    std::string top;          ///< the installation tree that the sources are in
    std::vector<Action> actions;
    std::vector<Record> rmdirs;   ///< directories to remove at the commit, deepest first
    std::vector<Record> earlier;  ///< the open upgrade this job completes, if any
    bool keep_open = false;       ///< the first run of an upgrade: end with "kept"
    long next_n = 1;

    void add(Action action) { actions.push_back(std::move(action)); }
    long number() { return next_n++; }
};

/// How the job ended: Orphaned when its installer went away and it undid itself.
enum class Outcome { Done, Failed, Interrupted, Orphaned };

/// What stops a job between two of its changes: a signal (`interrupted` not 0), and with
/// `watch_installer`, the end of the installer that started it (installer_watch.h).
struct Stop {
    const volatile sig_atomic_t& interrupted;
    bool watch_installer = false;
};

/// Runs the transaction. With `force`, a change that fails is skipped and the rest is done.
/// `stop` is polled between changes, and before an upgrade's first run is left "kept".
Outcome run_transaction(Transaction& t, bool force, Report& report, const Stop& stop);

}  // namespace backend
