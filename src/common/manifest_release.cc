#include "common/manifest_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next blank-separated word of `line` from `at` on; empty at the line's end.
std::string_view next_word(std::string_view line, size_t& at) {
    while (at < line.size() && is_blank(line[at])) {
        ++at;
    }
    size_t start = at;
    while (at < line.size() && !is_blank(line[at])) {
        ++at;
    }
    return line.substr(start, at - start);
}

// Reads up to `size` bytes of the file at `path`, without a last line that was cut; -1 when it
// cannot be opened or read.
ssize_t read_head(const char* path, char* buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            (void)close(fd);
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    (void)close(fd);
    if (got == size) {
        while (got > 0 && buf[got - 1] != '\n') {
            --got;
        }
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

std::string_view manifest_release(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        size_t at = 0;
        std::string_view first = next_word(line, at);
        if (!first.empty() && first[0] == '[') {
            break;  // the sections begin: a release line below them is none
        }
        if (first != "release") {
            continue;
        }
        std::string_view version = next_word(line, at);
        if (!version.empty() && next_word(line, at).empty()) {
            return version;
        }
    }
    return {};
}

ManifestRelease read_manifest_release(const char* path) {
    std::vector<char> buf(kReleaseScanBytes);
    ManifestRelease result;
    ssize_t got = read_head(path, buf.data(), buf.size());
    if (got < 0) {
        return result;
    }
    result.readable = true;
    result.release = std::string(manifest_release({buf.data(), static_cast<size_t>(got)}));
    return result;
}

bool read_manifest_release_signal_safe(const char* path, char* buf, size_t size,
                                       std::string_view* release) {
    ssize_t got = read_head(path, buf, size);
    if (got < 0) {
        *release = {};
        return false;
    }
    *release = manifest_release({buf, static_cast<size_t>(got)});
    return true;
}
