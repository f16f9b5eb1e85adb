/*
 * Turns the journal's records into text and back, and works out from them what an unfinished job
 * needs. A record becomes a body of words with a checksum behind it; parsing checks the sum first
 * and reads the words after. parse_journal drops a torn last line but stops at a bad one further
 * up, and pending_job reduces what is left to one verdict. Renaming a word or altering the
 * checksum would make journals already on disk read as damaged.
 */
#include "base/journal_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/path_parts.h"
#include "base/unique_fd.h"

namespace base {

namespace {

struct OpName {
    Op op;
    const char* name;
};
// Used for writing and for reading: an Op without a row here would be written as "?", which
// parse_body refuses.
constexpr OpName kOps[] = {{Op::Run, "run"},       {Op::Mkdir, "mkdir"}, {Op::Chmod, "chmod"},
                           {Op::Dir, "dir"},       {Op::New, "new"},     {Op::Replace, "replace"},
                           {Op::Remove, "remove"}, {Op::Save, "save"},   {Op::Rmdir, "rmdir"},
                           {Op::Drop, "drop"},     {Op::Mark, "mark"},   {Op::Kept, "kept"},
                           {Op::Commit, "commit"}};

const char* name_of(Op op) {
    for (const auto& o : kOps) {
        if (o.op == op) {
            return o.name;
        }
    }
    return "?";
}

// FNV-1a: enough to tell a torn line from a whole one.
unsigned long checksum(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) {
        // The cast keeps a byte above 0x7f from being sign-extended, so the sum does not depend on
        // whether char is signed.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// The tail is 10 characters before the line end: a space, a tilde and eight hex digits.
// checked_body counts on that length.
std::string with_checksum(const std::string& body) {
    char sum[16];
    std::snprintf(sum, sizeof sum, " ~%08lx", checksum(body));
    return body + sum + "\n";
}

// In the directory "/etc", "old" and 3 give "/etc/.installer-cli.old.3". The file's own name does
// not enter, so two files of one directory are told apart by `n` alone.
std::string beside(const std::string& path, const char* what, long n) {
    std::string dir = dir_of(path);
    return (dir == "/" ? "" : dir) + "/.installer-cli." + what + "." + std::to_string(n);
}

// Reads what format_record wrote. `r` may be partly filled when this returns false, so the caller
// must then discard it.
bool parse_body(std::string_view body, Record& r) {
    size_t sp = body.find(' ');
    std::string_view word = body.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? "" : body.substr(sp + 1);
    bool found = false;
    for (const auto& o : kOps) {
        if (word == o.name) {
            r.op = o.op;
            found = true;
        }
    }
    if (!found) {
        return false;
    }
    switch (r.op) {
        case Op::Kept:
        case Op::Commit:
            return rest.empty();
        case Op::Run:
            r.path = std::string(rest);
            return true;
        case Op::Rmdir:
            r.path = std::string(rest);
            return !r.path.empty() && r.path[0] == '/';
        default:
            break;
    }
    // N PATH [MODE]
    size_t sp2 = rest.find(' ');
    // Cutting at the first space leaves any spaces in the path alone.
    if (sp2 == std::string_view::npos) {
        return false;
    }
    std::string number(rest.substr(0, sp2));
    char* end = nullptr;
    r.n = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || r.n <= 0) {
        return false;
    }
    rest = rest.substr(sp2 + 1);
    if (r.op == Op::Chmod) {
        // The mode follows the last space, as the path may hold spaces itself: "chmod 4 /a b 0755"
        // gives n 4, path "/a b" and mode 0755.
        size_t sp3 = rest.rfind(' ');
        if (sp3 == std::string_view::npos) {
            return false;
        }
        std::string mode(rest.substr(sp3 + 1));
        r.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), &end, 8));
        // strtoul makes 0 of an empty string and leaves `end` at its terminator, so emptiness
        // needs a test of its own.
        if (mode.empty() || *end != '\0') {
            return false;
        }
        rest = rest.substr(0, sp3);
    }
    r.path = std::string(rest);
    return !r.path.empty() && r.path[0] == '/';
}

}  // namespace

std::string format_record(const Record& r) {
    std::string body = name_of(r.op);
    switch (r.op) {
        case Op::Kept:
        case Op::Commit:
            break;
        case Op::Run:
        case Op::Rmdir:
            body += " " + r.path;
            break;
        default:
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on the chain.
            body += ' ';
            body += std::to_string(r.n);
            body += ' ';
            body += r.path;
            if (r.op == Op::Chmod) {
                char mode[16];
                std::snprintf(mode, sizeof mode, " %04o", r.mode);
                body += mode;
            }
    }
    // A line end inside a path or description would split the record into two lines that fail
    // their check. It is replaced before the checksum is taken, so that the sum matches the text
    // as written.
    for (char& c : body) {
        if (c == '\n') {
            c = '?';
        }
    }
    return with_checksum(body);
}

namespace {

// The whole lines of a journal; a last one without its line end was being written when the
// job stopped, and is left out.
std::vector<std::string_view> whole_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A line's body, when its checksum holds.
bool checked_body(std::string_view line, std::string_view& body) {
    // Searched from the end, because a path may contain " ~" too; the last one is the checksum's.
    const size_t mark = line.rfind(" ~");
    if (mark == std::string_view::npos || line.size() - mark != 10) {
        return false;
    }
    body = line.substr(0, mark);
    const std::string sum(line.substr(mark + 2));
    char* end = nullptr;
    return std::strtoul(sum.c_str(), &end, 16) == checksum(body) && *end == '\0';
}

}  // namespace

ParsedJournal parse_journal(std::string_view text) {
    ParsedJournal j;
    const std::vector<std::string_view> lines = whole_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view body;
        Record r;
        // The first line must be the header, under a checksum like the others; parse_body sees
        // only the lines after it.
        const bool ok =
            checked_body(lines[i], body) && (i == 0 ? body == kJournalHeader : parse_body(body, r));
        // Of three lines, a bad third is dropped and a bad second is damage. A bad header is
        // damage even when it is the only line, while an empty text gives neither records nor
        // damage.
        if (!ok && i > 0 && i + 1 == lines.size()) {
            break;  // torn by a power cut: nothing it names was done
        }
        if (!ok) {
            j.damaged = true;
            j.damage = "line " + std::to_string(i + 1) + ": " + std::string(lines[i]);
            return j;
        }
        if (i == 0) {
            continue;
        }
        j.committed = j.committed || r.op == Op::Commit;
        // The highest number, not the latest: records that carry none have 0 and do not lower it.
        j.last_n = std::max(j.last_n, r.n);
        j.records.push_back(std::move(r));
    }
    // Any record after "kept" makes this false, and pending_job then reports Finish or Undo
    // instead of Upgrade.
    j.kept = !j.records.empty() && j.records.back().op == Op::Kept;
    return j;
}

std::string kept_path(const std::string& path, long n) {
    return beside(path, "old", n);
}

std::string temp_path(const std::string& path, long n) {
    return beside(path, "new", n);
}

std::string journal_header_line() {
    return with_checksum(kJournalHeader);
}

namespace {

// The whole file at `path`, or why not (errno in code()).
Result<std::string> read_whole(const std::string& path) {
    // O_NOFOLLOW makes a link in the journal's place an error, and O_NONBLOCK keeps a FIFO there
    // from blocking the open.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        return Error::from_errno("cannot read " + path);
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    // An interrupted read goes round again without adding anything; the loop ends at the end of
    // the file or at a real error, which `n` tells apart below.
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    if (n < 0) {
        return Error::from_errno("cannot read " + path);
    }
    return text;
}

}  // namespace

PendingJob pending_job(const std::string& state_dir) {
    PendingJob job;
    const Result<std::string> text = read_whole(state_dir + "/" + kJournalName);
    if (!text) {
        // A missing journal is the ordinary case and leaves the verdict at None; any other failure
        // must not pass for it.
        if (text.error().code() != ENOENT) {
            job.pending = Pending::Unreadable;
            job.detail = std::strerror(text.error().code());
        }
        return job;
    }
    const ParsedJournal parsed = parse_journal(*text);
    if (parsed.damaged) {
        job.pending = Pending::Damaged;
        job.detail = parsed.damage;
        return job;
    }
    const auto run = std::find_if(parsed.records.begin(), parsed.records.end(),
                                  [](const Record& r) { return r.op == Op::Run; });
    if (run != parsed.records.end()) {
        job.description = run->path;
    }
    // A journal that names no change was begun and never used.
    const bool changes = std::any_of(parsed.records.begin(), parsed.records.end(),
                                     [](const Record& r) { return r.op != Op::Run; });
    // The order matters: a commit outranks the rest, and "kept" comes before `changes` because it
    // is itself a record other than "run". So run, remove, kept is Upgrade; run, remove is Undo;
    // run alone is None.
    job.pending = parsed.committed ? Pending::Finish
                  : parsed.kept    ? Pending::Upgrade
                  : changes        ? Pending::Undo
                                   : Pending::None;
    return job;
}

}  // namespace base
