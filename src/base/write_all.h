#pragma once

#include <cstddef>

namespace base {

/// Writes the `len` bytes at `text` to `fd` whole, on after a short or interrupted write.
/// 0, or the errno of the write that failed (EIO when one wrote nothing). Async-signal-safe.
int write_all(int fd, const char* text, size_t len);

}  // namespace base
