/*
 * Turns messages into escaped, time-stamped log lines and prefixed lines for standard output. The
 * message methods escape the text once with printable(), queue it with write_log() and then call
 * out(), which queues the output and decides whether both batches are written. write_log() only
 * appends, so each caller must reach flush_if_due() afterwards: log() calls it directly, the
 * others through out().
 */
#include "backend/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "backend/file_ops.h"
#include "base/append_file.h"
#include "base/error_line.h"

namespace backend {

namespace {

// What cannot be shown or logged is lost; the job goes on.
void write_all(int fd, const std::string& text) {
    (void)backend::write_all(fd, text.data(), text.size());
}

}  // namespace

std::string printable(const std::string& message) {
    std::string text;
    const size_t keep = std::min(message.size(), kMaxMessage);
    text.reserve(keep);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while a newline becomes
    // \x0a and cannot start a forged or broken record. The limit counts input bytes: 4096 control
    // characters grow to 16384 bytes of output.
    for (size_t i = 0; i < keep; ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c == '\\' ? "\\\\" : "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (keep < message.size()) {
        text += " [" + std::to_string(message.size() - keep) + " more bytes cut]";
    }
    return text;
}

int entry_percent(size_t done, size_t total) {
    if (total == 0) {
        return 90;
    }
    // Multiplying before dividing keeps the fraction: entry 1 of 4 gives 5 + 85 / 4 = 26, and 4 of
    // 4 gives 90.
    return static_cast<int>(5 + 85 * done / total);
}

std::string progress_line(int percent, const std::string& message) {
    char head[16];
    std::snprintf(head, sizeof head, "[%3d%%] ", percent);
    return head + message + "\n";
}

void Report::open_log(const std::string& path) {
    if (path.empty()) {
        return;
    }
    // As named, but not through a link or into a file that another user planted; opened once,
    // so a file swapped in meanwhile is not followed.
    UniqueFd fd(base::open_for_append(path.c_str(), 0644));
    if (!fd) {
        out("installer-cli: warning: cannot append to the log file " + path +
            "; going on without it\n");
        return;
    }
    log_fd_ = std::move(fd);
}

namespace {

constexpr size_t kBatchBytes = 65536;
constexpr long long kBatchMs = 100;

long long now_ms() {
    struct timespec ts;
    // A monotonic clock keeps a change of the system time from holding back a batch.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void Report::flush() {
    if (!log_batch_.empty() && log_fd_) {
        write_all(log_fd_.get(), log_batch_);
    }
    // Cleared even when the write failed or no log is open, so lost text is neither retried nor
    // piled up.
    log_batch_.clear();
    if (!out_batch_.empty()) {
        write_all(STDOUT_FILENO, out_batch_);
    }
    out_batch_.clear();
    written_ms_ = now_ms();
}

void Report::flush_if_due(bool now) {
    // No timer runs: the age is checked only when a message arrives, so text queued before a quiet
    // spell waits for the next message, flush() or the destructor.
    if (now || out_batch_.size() + log_batch_.size() >= kBatchBytes ||
        now_ms() - written_ms_ >= kBatchMs) {
        flush();
    }
}

void Report::out(const std::string& text, bool now) {
    out_batch_ += text;
    flush_if_due(now);
}

void Report::log(const std::string& message) {
    if (log_fd_) {
        write_log(printable(message));
        flush_if_due(false);
    }
}

void Report::write_log(const std::string& message) {
    if (!log_fd_) {
        return;
    }
    time_t now = time(nullptr);
    // The stamp is formatted once per second and reused for the records that share it.
    if (now != stamp_second_) {
        struct tm tm;
        localtime_r(&now, &tm);
        if (strftime(stamp_, sizeof stamp_, "%Y-%m-%dT%T%z", &tm) == 0) {
            stamp_[0] = '\0';
        }
        stamp_second_ = now;
    }
    log_batch_ += stamp_;
    log_batch_ += ": installer-cli: ";
    log_batch_ += message;
    log_batch_ += '\n';
}

void Report::say(const std::string& raw) {
    const std::string message = printable(raw);
    write_log(message);
    // The empty text still goes through out(), so that the log record just queued gets its check
    // for being due.
    out(verbose_ ? "installer-cli: " + message + "\n" : "", false);
}

void Report::error(const std::string& raw) {
    const std::string message = printable(raw);
    ++errors_;
    write_log("error: " + message);
    out(base::kBackendErrorPrefix + message + "\n");
}

void Report::tell(const std::string& raw) {
    const std::string message = printable(raw);
    write_log(message);
    out("installer-cli: " + message + "\n");
}

void Report::warning(const std::string& raw) {
    const std::string message = printable(raw);
    write_log("warning: " + message);
    out("installer-cli: warning: " + message + "\n");
}

void Report::step(int percent, const std::string& raw) {
    // The scale moves at once; the lines between its moves go in batches.
    const bool moved = percent != percent_;
    percent_ = percent;
    const std::string message = printable(raw);
    write_log(message);
    std::string text;
    if (verbose_) {
        text = "installer-cli: " + message + "\n";
    }
    if (progress_) {
        text += progress_line(percent, message);
    }
    // A step from 40 to 41 writes both batches at once, even with no text to show; a second step
    // at 41 may wait.
    out(text, moved);
}

}  // namespace backend
