#pragma once
// What the back-end tells: progress lines and messages on standard output for the installer,
// records in the log. Standard output and the log are best effort: when the installer is gone
// or the log cannot be written, the job goes on, and only the records are lost. Both are
// written in batches (a job of many files would spend more on its records than on its files):
// what waits is written when the scale moves, an error, a warning or a message told always
// comes, or a tenth of a second has gone by since the last write, and before the job waits
// for the disk.

#include <string>

#include "backend/error.h"
#include "base/unique_fd.h"

namespace backend {

class Report {
  public:
    Report(bool verbose, bool progress) : verbose_(verbose), progress_(progress) {}
    ~Report() { flush(); }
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

    /// Writes what is waiting in the batches.
    void flush();

    int errors() const { return errors_; }
    /// The percentage of the last progress line.
    int percent() const { return percent_; }

  private:
    void out(const std::string& text, bool now = true);
    void write_log(const std::string& clean);
    void flush_if_due(bool now);
    bool verbose_;
    bool progress_;
    UniqueFd log_fd_;
    int errors_ = 0;
    int percent_ = 0;
    std::string out_batch_;
    std::string log_batch_;
    long long written_ms_ = 0;  // when the batches were last written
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
