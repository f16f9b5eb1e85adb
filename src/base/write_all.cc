/*
 * Repeats write on what remains until nothing does or one fails.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace base {

int write_all(int fd, const char* text, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // Without this, a write that kept returning 0 would loop for ever.
        if (n == 0) {
            return EIO;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace base
