#include "backend/tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/file_ops.h"
#include "backend/report.h"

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
        const std::string path = top + "/" + source;
        const std::string missing = source + " is not a file of the installation tree " + top;
        if (!open_it) {
            struct stat st;
            return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? "" : missing;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                return missing;
            }
            return "cannot read " + source + " in the installation tree " + top + ": " +
                   strerror(errno);
        }
        struct stat st;
        bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        (void)::close(fd);
        return regular ? "" : missing;
    };
}

std::optional<Manifest> load_manifest(const std::string& path, const SourceCheck& check,
                                      Report& report) {
    std::string text;
    if (!read_file(path, text).empty()) {
        report.error("cannot read the manifest " + path);
        return std::nullopt;
    }
    Manifest m = parse_manifest(text, path, check);
    for (const auto& e : m.errors) {
        report.error(e);
    }
    return m;
}

}  // namespace backend
