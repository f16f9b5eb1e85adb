#include "base/journal_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace base {

namespace {

struct OpName {
    Op op;
    const char* name;
};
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
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

std::string with_checksum(const std::string& body) {
    char sum[16];
    std::snprintf(sum, sizeof sum, " ~%08lx", checksum(body));
    return body + sum + "\n";
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string beside(const std::string& path, const char* what, long n) {
    std::string dir = dir_of(path);
    return (dir == "/" ? "" : dir) + "/.installer-cli." + what + "." + std::to_string(n);
}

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
        size_t sp3 = rest.rfind(' ');
        if (sp3 == std::string_view::npos) {
            return false;
        }
        std::string mode(rest.substr(sp3 + 1));
        r.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), &end, 8));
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
    for (char& c : body) {
        if (c == '\n') {
            c = '?';
        }
    }
    return with_checksum(body);
}

ParsedJournal parse_journal(std::string_view text) {
    ParsedJournal j;
    std::vector<std::string_view> lines;
    size_t at = 0;
    bool torn_tail = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            torn_tail = true;  // no line end: the write did not finish
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    (void)torn_tail;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        std::string_view line = lines[i];
        size_t mark = line.rfind(" ~");
        Record r;
        bool ok = mark != std::string_view::npos && line.size() - mark == 10;
        if (ok) {
            std::string_view body = line.substr(0, mark);
            std::string sum(line.substr(mark + 2));
            char* end = nullptr;
            ok = std::strtoul(sum.c_str(), &end, 16) == checksum(body) && *end == '\0';
            if (ok && i == 0) {
                ok = body == kJournalHeader;
                if (ok) {
                    continue;
                }
            } else if (ok) {
                ok = parse_body(body, r);
            }
        }
        if (!ok) {
            if (last && i > 0) {
                break;
            }
            j.damaged = true;
            j.damage = "line " + std::to_string(i + 1) + ": " + std::string(line);
            return j;
        }
        if (r.op == Op::Commit) {
            j.committed = true;
        }
        if (r.n > j.last_n) {
            j.last_n = r.n;
        }
        j.records.push_back(std::move(r));
    }
    if (lines.empty()) {
        // Never written at all: nothing was done under it.
        return j;
    }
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

PendingJob pending_job(const std::string& state_dir) {
    PendingJob job;
    const std::string path = state_dir + "/" + kJournalName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            job.pending = Pending::Unreadable;
            job.detail = std::strerror(errno);
        }
        return job;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    const int error = errno;
    (void)::close(fd);
    if (n < 0) {
        job.pending = Pending::Unreadable;
        job.detail = std::strerror(error);
        return job;
    }
    const ParsedJournal parsed = parse_journal(text);
    if (parsed.damaged) {
        job.pending = Pending::Damaged;
        job.detail = parsed.damage;
        return job;
    }
    for (const auto& r : parsed.records) {
        if (r.op == Op::Run) {
            job.description = r.path;
            break;
        }
    }
    // A journal that names no change was begun and never used.
    const bool changes = std::any_of(parsed.records.begin(), parsed.records.end(),
                                     [](const Record& r) { return r.op != Op::Run; });
    job.pending = parsed.committed ? Pending::Finish
                  : parsed.kept    ? Pending::Upgrade
                  : changes        ? Pending::Undo
                                   : Pending::None;
    return job;
}

}  // namespace base
