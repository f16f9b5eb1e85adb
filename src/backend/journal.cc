/*
 * Keeps the journal file in the state directory through its life: made, grown, read back and
 * removed. A new journal is written and flushed under a second name, then renamed, so the real
 * name does not show a half-written first version. Appends go straight to the real name. Creating
 * and appending share one writer, which returns success only after the data is flushed and the
 * descriptor closed.
 */
#include "backend/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/file_ops.h"
#include "backend/paths.h"
#include "backend/safe_path.h"

namespace backend {

namespace {

// Writes the header (if any) and records[from..] to the journal file `path` of the state
// directory, opened with `flags`, in pieces of a bounded size, and flushes it.
Error write_journal_file(const std::string& path, int flags, const std::string& header,
                         const std::vector<Record>& records, size_t from) {
    const std::string shown = "cannot write the journal " + path;
    const Result<int> dir = cached_dir(kStateDir);
    if (!dir) {
        return Error::from_errno(shown, dir.error().code());
    }
    // Without O_CREAT, as when appending, a missing journal is an error and not a new file lacking
    // its header. O_NOFOLLOW refuses a symbolic link at the name.
    UniqueFd fd(
        ::openat(*dir, base_of(path).c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return Error::from_errno(shown);
    }
    std::string text = header;
    Error why;
    // The loop takes one turn past the last record, with i equal to the size, to write what is
    // left in the buffer, which is the header alone when there are no records.
    for (size_t i = from; i <= records.size() && !why; ++i) {
        if (i < records.size()) {
            text += base::format_record(records[i]);
        }
        if (text.size() >= 65536 || (i == records.size() && !text.empty())) {
            if (Error e = write_all(fd.get(), text.data(), text.size())) {
                why = Error::because(shown + ": " + e.why());
            }
            text.clear();
        }
    }
    if (!why && fdatasync(fd.get()) != 0) {
        why = Error::from_errno(std::string("cannot flush the journal ") + path);
    }
    // The descriptor is closed even after a failure, but the first error is the one reported.
    if (Error closed = close_checked(std::move(fd), shown); closed && !why) {
        why = std::move(closed);
    }
    return why;
}

}  // namespace

Error load_journal(std::optional<ParsedJournal>& journal) {
    journal.reset();
    // A journal never renamed into place named no change that was made.
    if (kind_of(kJournalNew) != Kind::Absent) {
        if (Error why = unlink_if_there(kJournalNew)) {
            return why;
        }
    }
    if (kind_of(kJournal) == Kind::Absent) {
        return {};
    }
    std::string text;
    if (Error why = read_file(kJournal, text)) {
        return why;
    }
    journal = base::parse_journal(text);
    return {};
}

Error create_journal(const std::vector<Record>& records) {
    crash_point();
    Error why =
        write_journal_file(kJournalNew, O_CREAT | O_TRUNC, base::journal_header_line(), records, 0);
    if (!why) {
        why = rename_path(kJournalNew, kJournal);
    }
    if (!why) {
        // The rename is durable only once the directory is flushed, and the caller may change
        // files as soon as this returns.
        why = sync_dir(kStateDir);
    }
    if (why) {
        (void)unlink_if_there(kJournalNew);
    }
    return why;
}

Error append_journal(const std::vector<Record>& records, size_t from) {
    crash_point();
    return write_journal_file(kJournal, O_APPEND, "", records, from);
}

Error remove_journal() {
    if (Error why = unlink_if_there(kJournal)) {
        return why;
    }
    // Without this flush a crash could bring the removed name back, and the next load would find a
    // job that is already over.
    return sync_dir(kStateDir);
}

}  // namespace backend
