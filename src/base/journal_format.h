#pragma once
// The journal's records, one a line, each ending in its own checksum so that a line torn by a
// power cut is told from a whole one. A journal is a list of changes made in order; "kept"
// closes the first run of an upgrade (the old release moved aside, waiting for the new one);
// "commit" says that every change is done and on disk, so what was kept may go.

#include <string>
#include <string_view>
#include <vector>

#include "base/host_paths.h"

namespace base {

enum class Op {
    Run,      ///< a job begins; `path` holds its description
    Mkdir,    ///< a directory made where there was none
    Chmod,    ///< an existing directory's mode changed from `mode`
    Dir,      ///< an existing directory used as it is
    New,      ///< a file put where there was none
    Replace,  ///< a file put in place of another, which is kept until the commit
    Remove,   ///< a file moved aside, dropped at the commit
    Save,     ///< a changed configuration file renamed to NAME.rpmsave
    Rmdir,    ///< a directory to remove at the commit, when it is empty
    Drop,     ///< a file removed only at the very end of the commit: the installation record
    Mark,     ///< the new installation record, written beside and put in place at the commit
    Kept,
    Commit,
};

struct Record {
    Op op = Op::Run;
    long n = 0;         ///< names the files kept beside `path`; unique within a journal
    std::string path;   ///< Run: the description
    unsigned mode = 0;  ///< Chmod: the old mode
};

std::string format_record(const Record& r);

struct ParsedJournal {
    std::vector<Record> records;
    bool committed = false;
    bool kept = false;     ///< the last record is "kept": an upgrade waits for its new release
    bool damaged = false;  ///< a bad line before the last one
    std::string damage;    ///< what was wrong
    long last_n = 0;
};

/// A last line that is incomplete or fails its checksum was being written when the job
/// stopped, so nothing it names was done: it is left out.
ParsedJournal parse_journal(std::string_view text);

inline constexpr const char* kJournalHeader = "installer-cli journal 1";

/// Where a change keeps the old file and writes the new one: beside `path`.
std::string kept_path(const std::string& path, long n);
std::string temp_path(const std::string& path, long n);

}  // namespace base

namespace base {

/// The journal's first line.
std::string journal_header_line();

/// What the next changing run of the back-end (-i, -e, --recover) does with a journal.
enum class Pending {
    None,        ///< no journal: no job is unfinished
    Undo,        ///< a job interrupted before its commit: put back as it was
    Finish,      ///< a job interrupted after its commit: finished
    Upgrade,     ///< an upgrade's first run kept the old release aside: an -i completes it,
                 ///< any other run puts that release back
    Damaged,     ///< a damaged line: every changing run stops until someone has looked
    Unreadable,  ///< the journal is there but cannot be read
};

struct PendingJob {
    Pending pending = Pending::None;
    std::string description;  ///< the job's own ("installation from Manifest"), when known
    std::string detail;       ///< Damaged, Unreadable: what is wrong
};

/// Reads the journal in `state_dir` (nothing is changed).
PendingJob pending_job(const std::string& state_dir = kStateDir);

}  // namespace base
