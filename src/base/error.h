#pragma once
// The one way both programs' operations report a failure. An Error says what failed and why, in
// the words of the function that failed ("cannot rename A to B: No such file or directory"); its
// caller passes it on, or reports it. An empty Error is success. Result<T> is a value or the
// Error that kept it from being made.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace base {

class [[nodiscard]] Error {
  public:
    Error() = default;

    /// A failure that `why` describes; an empty `why` is none.
    static Error because(std::string why) {
        Error e;
        e.why_ = std::move(why);
        return e;
    }
    /// "WHAT: the system's text for errno"; code() keeps errno and what() WHAT.
    static Error from_errno(const std::string& what);
    /// The same for the errno `code`.
    static Error from_errno(const std::string& what, int code);
    /// A failure of `what` that `why` describes, with no errno: what() names it for a caller
    /// that words the failure itself.
    static Error about(std::string what, std::string why) {
        Error e = because(std::move(why));
        e.what_ = std::move(what);
        return e;
    }
    /// A text found wrong at its line `line` (from 1), as `why` describes.
    static Error at_line(size_t line, std::string why) {
        Error e = because(std::move(why));
        e.line_ = line;
        return e;
    }

    /// Whether it is a failure.
    explicit operator bool() const { return !why_.empty(); }
    const std::string& why() const { return why_; }
    /// The errno of the call that failed, when a call's failure is what it tells; else 0.
    int code() const { return code_; }
    /// What failed, as from_errno or about was given it, for a caller that words the failure
    /// itself.
    const std::string& what() const { return what_; }
    /// The line of a text that at_line found wrong; else 0.
    size_t line() const { return line_; }

  private:
    std::string why_;
    std::string what_;
    int code_ = 0;
    size_t line_ = 0;
};

/// A value, or the Error that kept it from being made; true when it holds the value. The value
/// is there to take only after the check.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    /// `error` must be a failure.
    Result(Error error) : error_(std::move(error)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    /// Empty while it holds the value.
    const Error& error() const { return error_; }

  private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace base
