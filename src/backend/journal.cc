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

Error write_and_flush(int fd, const std::string& text, const std::string& shown) {
    if (Error why = write_all(fd, text.data(), text.size())) {
        return Error::because("cannot write the journal " + shown + ": " + why.why());
    }
    if (fdatasync(fd) != 0) {
        return Error::from_errno("cannot flush the journal " + shown);
    }
    return {};
}

std::string text_of(const std::vector<Record>& records) {
    std::string text;
    for (const auto& r : records) {
        text += base::format_record(r);
    }
    return text;
}

// Writes `text` to the journal file `name` of the state directory, opened with `flags`.
Error write_journal_file(const std::string& path, int flags, const std::string& text) {
    const int dir = cached_dir(kStateDir);
    UniqueFd fd(dir < 0 ? -1
                        : ::openat(dir, base_of(path).c_str(),
                                   flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return Error::from_errno(std::string("cannot write the journal ") + path);
    }
    Error why = write_and_flush(fd.get(), text, path);
    if (Error closed =
            close_checked(std::move(fd), std::string("cannot write the journal ") + path);
        closed && !why) {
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
    Error why = write_journal_file(kJournalNew, O_CREAT | O_TRUNC,
                                   base::journal_header_line() + text_of(records));
    if (!why) {
        why = rename_path(kJournalNew, kJournal);
    }
    if (!why) {
        why = sync_dir(kStateDir);
    }
    if (why) {
        (void)unlink_if_there(kJournalNew);
    }
    return why;
}

Error append_journal(const std::vector<Record>& records) {
    crash_point();
    return write_journal_file(kJournal, O_APPEND, text_of(records));
}

Error remove_journal() {
    if (Error why = unlink_if_there(kJournal)) {
        return why;
    }
    return sync_dir(kStateDir);
}

}  // namespace backend
