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

namespace backend {

std::string tree_top() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    return dir_of(std::string(buf, static_cast<size_t>(n)));
}

SourceCheck tree_check(const std::string& top, bool open_it) {
    return [top, open_it](const std::string& source) -> std::string {
        const std::string missing = source + " is not a file of the installation tree " + top;
        // A link, even one to a file of the tree, is not a file of the tree.
        UniqueFd fd =
            open_beneath(top, source, open_it ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH);
        if (!fd) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EISDIR) {
                return missing;
            }
            return "cannot read " + source + " in the installation tree " + top + ": " +
                   strerror(errno);
        }
        struct stat st;
        return fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? "" : missing;
    };
}

std::string read_tree_file(const std::string& top, const std::string& rel, std::string& content) {
    UniqueFd fd = open_beneath(top, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return strerror(errno);
    }
    return read_fd(fd.get(), content);
}

std::optional<Manifest> load_manifest(const std::string& path, const SourceCheck& check,
                                      Report& report) {
    std::string text;
    if (!read_file(path, text).empty()) {
        report.error("cannot read the manifest " + path);
        return std::nullopt;
    }
    Manifest m = parse_manifest(text, path, check);
    m.text = std::move(text);
    for (const auto& e : m.errors) {
        report.error(e);
    }
    if (m.more_errors > 0) {
        report.error(path + ": " + std::to_string(m.more_errors) + " more bad lines");
    }
    return m;
}

}  // namespace backend
