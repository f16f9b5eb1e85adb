#pragma once
// The one way the back-end's operations report a failure. An Error says what failed and why, in
// the words of the function that failed ("cannot rename A to B: No such file or directory"); its
// caller passes it on, or reports it. An empty Error is success.

#include <string>

namespace backend {

class [[nodiscard]] Error {
  public:
    Error() = default;

    /// A failure that `why` describes; an empty `why` is none.
    static Error because(std::string why) {
        Error e;
        e.why_ = std::move(why);
        return e;
    }
    /// "WHAT: the system's text for errno"; code() keeps errno.
    static Error from_errno(const std::string& what);
    /// The same for the errno `code`.
    static Error from_errno(const std::string& what, int code);

    /// Whether it is a failure.
    explicit operator bool() const { return !why_.empty(); }
    const std::string& why() const { return why_; }
    /// The errno of the call that failed, when a call's failure is what it tells; else 0.
    int code() const { return code_; }

  private:
    std::string why_;
    int code_ = 0;
};

}  // namespace backend
