/*
 * Reads the head of a Manifest into a buffer and has the shared grammar find the release in it.
 */
#include "common/manifest_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/manifest_grammar.h"
#include "base/unique_fd.h"

namespace {

// Reads up to `size` bytes of the file at `path`, without a last line that was cut; -1 when it
// cannot be opened or read.
ssize_t read_head(const char* path, char* buf, size_t size) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return -1;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd.get(), buf + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // A full buffer may end inside a line, where "release 1.25" could pass for "release 1.2"; what
    // follows the last line feed is dropped, even if that leaves nothing.
    if (got == size) {
        while (got > 0 && buf[got - 1] != '\n') {
            --got;
        }
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

std::string_view manifest_release(std::string_view text) {
    return base::manifest_release(text);
}

ManifestRelease read_manifest_release(const char* path) {
    std::vector<char> buf(kReleaseScanBytes);
    ManifestRelease result;
    ssize_t got = read_head(path, buf.data(), buf.size());
    if (got < 0) {
        return result;
    }
    // An empty file also counts as readable, with no release.
    result.readable = true;
    result.release = std::string(manifest_release({buf.data(), static_cast<size_t>(got)}));
    return result;
}
