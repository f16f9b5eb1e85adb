#pragma once
// What the back-end tells: progress lines and messages on standard output for the installer,
// records in the log. Standard output and the log are best effort: when the installer is gone
// or the log cannot be written, the job goes on, and only the records are lost.

#include <string>

#include "backend/error.h"
#include "base/unique_fd.h"

namespace backend {

class Report {
  public:
    Report(bool verbose, bool progress) : verbose_(verbose), progress_(progress) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    /// Opens the log for appending (base::open_for_append: a FIFO without a reader is not
    /// waited for); an empty path means no log. On failure, a warning.
    void open_log(const std::string& path);

    void log(const std::string& message);    ///< the log only
    void say(const std::string& message);    ///< the log, and standard output with --verbose
    void error(const std::string& message);  ///< counted; the log and standard output
    void error(const Error& e) { error(e.why()); }
    void warning(const std::string& message);            ///< the log and standard output
    void step(int percent, const std::string& message);  ///< say, and a progress line
    void tell(const std::string& message);               ///< the log, and standard output always

    int errors() const { return errors_; }

  private:
    void out(const std::string& text);
    void write_log(const std::string& clean);
    bool verbose_;
    bool progress_;
    UniqueFd log_fd_;
    int errors_ = 0;
    long stamp_second_ = -1;
    char stamp_[64] = {};
};

/// The longest message that the back-end logs or prints, in bytes; a longer one is cut.
inline constexpr size_t kMaxMessage = 4096;

/// `message` as it may be logged or printed: a control character as \xNN, a backslash doubled,
/// cut at kMaxMessage bytes with the number of bytes cut said.
std::string printable(const std::string& message);

/// The percentage of entry `done` of `total`: the entries take the range 5-90.
int entry_percent(size_t done, size_t total);

/// "[ 42%] Installing ...": "[" in column 1, the percentage right-aligned in columns 2-4.
std::string progress_line(int percent, const std::string& message);

}  // namespace backend
