/*
 * Finds the installation tree from the running program's own path and reads files from it through
 * open_beneath and stat_beneath, so that no link is followed. The checker from tree_check is
 * handed to load_manifest, which passes it on to the parser; TreeList loads the tree's file list
 * once and then answers digest lookups from memory.
 */
#include "backend/tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/file_ops.h"
#include "backend/report.h"
#include "backend/safe_path.h"
#include "base/file_list.h"

namespace backend {

std::string tree_top() {
    char buf[PATH_MAX];
    // readlink adds no closing NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    return dir_of(std::string(buf, static_cast<size_t>(n)));
}

namespace {

// The status of `rel` of the tree, as open_beneath opens it.
Result<struct stat> stat_opened(const std::string& top, const std::string& rel) {
    // O_NONBLOCK keeps a FIFO without a writer from holding the open; the caller's S_ISREG test
    // then refuses it.
    const Result<UniqueFd> fd = open_beneath(top, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return fd.error();
    }
    struct stat st;
    if (fstat(fd->get(), &st) != 0) {
        return Error::from_errno("cannot read " + rel + " in the installation tree " + top);
    }
    return st;
}

}  // namespace

SourceCheck tree_check(const std::string& top, bool open_it) {
    // `top` is captured by copy, so the checker may outlive the caller's string.
    return [top, open_it](const std::string& source) -> Error {
        // A link, even one to a file of the tree, is not a file of the tree.
        const Result<struct stat> st =
            open_it ? stat_opened(top, source) : stat_beneath(top, source);
        const int code = st ? 0 : st.error().code();
        // These four codes mean that no regular file is there and get the message below; any
        // other, such as EACCES, is returned with its own reason.
        if (!st && code != ENOENT && code != ENOTDIR && code != ELOOP && code != EISDIR) {
            return st.error();
        }
        return st && S_ISREG(st->st_mode)
                   ? Error()
                   : Error::because(source + " is not a file of the installation tree " + top);
    };
}

Error read_tree_file(const std::string& top, const std::string& rel, std::string& content) {
    const Result<UniqueFd> fd = open_beneath(top, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return fd.error();
    }
    return read_fd(fd->get(), content, rel);
}

Error TreeList::load(const std::string& top) {
    present_ = false;
    digests_.clear();
    // Only ENOENT counts as a tree without a list. Any other failure, such as ELOOP for a link,
    // falls through to the read, which reports it.
    if (const Result<struct stat> st = stat_beneath(top, base::kFileListPath);
        !st && st.error().code() == ENOENT) {
        return {};
    }
    std::string text;
    if (Error why = read_tree_file(top, base::kFileListPath, text)) {
        return why;
    }
    const base::Result<std::vector<base::ListedFile>> files = base::parse_file_list(text);
    if (!files) {
        return Error::because(std::string("the tree's list of its files ") + base::kFileListPath +
                              " cannot be used: " + files.error().why());
    }
    for (const auto& f : *files) {
        digests_.emplace(f.path, f.digest);
    }
    // Set last, so a load that fails leaves present_ false.
    present_ = true;
    return {};
}

// The pointer leads into the map: it is good until the next load or the end of this TreeList.
const std::string* TreeList::digest(const std::string& rel) const {
    const auto it = digests_.find(rel);
    return it == digests_.end() ? nullptr : &it->second;
}

Error load_manifest(const std::string& path, const SourceCheck& check, Manifest& manifest,
                    Report& report) {
    std::string text;
    if (read_file(path, text)) {
        return Error::because("cannot read the manifest " + path);
    }
    manifest = parse_manifest(text, path, check);
    // Stored after the parse, because the assignment above replaces the whole manifest.
    manifest.text = std::move(text);
    for (const auto& e : manifest.errors) {
        report.error(e);
    }
    if (manifest.more_errors > 0) {
        report.error(path + ": " + std::to_string(manifest.more_errors) + " more bad lines");
    }
    return {};
}

}  // namespace backend
