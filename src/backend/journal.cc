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

std::string write_and_flush(int fd, const std::string& text, const std::string& shown) {
    if (std::string why = write_all(fd, text.data(), text.size()); !why.empty()) {
        return "cannot write the journal " + shown + ": " + why;
    }
    if (fdatasync(fd) != 0) {
        return with_errno("cannot flush the journal " + shown);
    }
    return "";
}

std::string text_of(const std::vector<Record>& records) {
    std::string text;
    for (const auto& r : records) {
        text += base::format_record(r);
    }
    return text;
}

}  // namespace

std::string load_journal(bool& present, ParsedJournal& journal) {
    present = false;
    // A journal never renamed into place named no change that was made.
    if (kind_of(kJournalNew) != Kind::Absent) {
        if (std::string why = unlink_if_there(kJournalNew); !why.empty()) {
            return why;
        }
    }
    Kind kind = kind_of(kJournal);
    if (kind == Kind::Absent) {
        return "";
    }
    std::string text;
    if (std::string why = read_file(kJournal, text); !why.empty()) {
        return std::string("cannot read the journal ") + kJournal + ": " + why;
    }
    present = true;
    journal = base::parse_journal(text);
    return "";
}

std::string create_journal(const std::vector<Record>& records) {
    crash_point();
    const int dir = cached_dir(kStateDir);
    int fd = dir < 0 ? -1
                     : ::openat(dir, base_of(kJournalNew).c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return with_errno(std::string("cannot write the journal ") + kJournalNew);
    }
    std::string why =
        write_and_flush(fd, base::journal_header_line() + text_of(records), kJournalNew);
    if (::close(fd) != 0 && why.empty()) {
        why = with_errno(std::string("cannot write the journal ") + kJournalNew);
    }
    if (why.empty()) {
        why = rename_path(kJournalNew, kJournal);
    }
    if (why.empty()) {
        why = sync_dir(kStateDir);
    }
    if (!why.empty()) {
        (void)unlink_if_there(kJournalNew);
    }
    return why;
}

std::string append_journal(const std::vector<Record>& records) {
    crash_point();
    const int dir = cached_dir(kStateDir);
    int fd = dir < 0 ? -1
                     : ::openat(dir, base_of(kJournal).c_str(),
                                O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return with_errno(std::string("cannot write the journal ") + kJournal);
    }
    std::string why = write_and_flush(fd, text_of(records), kJournal);
    if (::close(fd) != 0 && why.empty()) {
        why = with_errno(std::string("cannot write the journal ") + kJournal);
    }
    return why;
}

std::string remove_journal() {
    if (std::string why = unlink_if_there(kJournal); !why.empty()) {
        return why;
    }
    return sync_dir(kStateDir);
}

}  // namespace backend
