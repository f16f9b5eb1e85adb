/*
 * Turns an errno into an Error, reading it before putting together the message, which could change
 * it.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace base {

Error Error::from_errno(const std::string& what) {
    return from_errno(what, errno);
}

Error Error::from_errno(const std::string& what, int code) {
    Error e = because(what + ": " + strerror(code));
    e.what_ = what;
    e.code_ = code;
    return e;
}

}  // namespace base
