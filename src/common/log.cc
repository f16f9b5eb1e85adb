#include "common/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/append_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "common/run_state.h"

void get_date(char* buf, int len) {
    time_t now = time(nullptr);
    struct tm local;
    if (len <= 0) {
        return;
    }
    buf[0] = '\0';
    if (localtime_r(&now, &local) != nullptr) {
        (void)strftime(buf, static_cast<size_t>(len), "%Y-%m-%dT%T%z", &local);
    }
}

namespace {

// The log, opened once for the run: a file put in place of it meanwhile is not followed. Closed
// at exit after the exit hooks, which are set up later in the run and may still write records.
UniqueFd kept_log;
char kept_for[4096];  // the log_path it was opened for
bool log_failed = false;
char log_failure[4096];

// Kept for the result file only: the log's own failures are silent, as the records are.
void note_log_failure(int error) {
    if (log_failed) {
        return;
    }
    log_failed = true;
    (void)snprintf(log_failure, sizeof log_failure, "cannot write the log %s: %s", log_path,
                   strerror(error));
}

// The kept log for log_path, opened when it is not yet; -1 when it cannot be.
int log_descriptor() {
    if (log_path == nullptr || log_path[0] == '\0') {
        return -1;  // an empty path asks for no log: nothing to say about it
    }
    if (kept_log && strcmp(kept_for, log_path) == 0) {
        return kept_log.get();
    }
    kept_log.reset();  // the one kept for another path goes before the new one is opened
    kept_log.reset(base::open_for_append(log_path, 0666));
    if (!kept_log) {
        note_log_failure(errno);
        return -1;
    }
    (void)snprintf(kept_for, sizeof kept_for, "%s", log_path);
    return kept_log.get();
}

// `text` written with SIGPIPE held back, so that a FIFO log whose reader went away costs its
// records, not the run (which would end with the screens still up).
int write_without_sigpipe(int fd, const char* text, size_t len) {
    sigset_t pipe_signal;
    sigset_t before;
    (void)sigemptyset(&pipe_signal);
    (void)sigaddset(&pipe_signal, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const int error = base::write_all(fd, text, len);
    if (error == EPIPE && sigismember(&before, SIGPIPE) == 0) {
        // Raised by this write alone, since it was not held back before: taken off again.
        const struct timespec now = {};
        (void)sigtimedwait(&pipe_signal, nullptr, &now);
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return error;
}

// A record goes out in one write when it can, so the children's lines land between records.
void append(int fd, const char* text, size_t len) {
    const int error = write_without_sigpipe(fd, text, len);
    if (error != 0) {
        note_log_failure(error);
    }
}

}  // namespace

int open_log_for_append() {
    int fd = log_descriptor();
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

const char* log_failure_reason() {
    return log_failed ? log_failure : nullptr;
}

void write_log(const char* format, ...) {
    int fd = log_descriptor();
    if (fd < 0) {
        return;
    }
    // Most records fit on the stack; a larger one is put together on the heap, or cut when
    // there is no memory left for it.
    char record[8192];
    char date[64];
    get_date(date, sizeof date);
    int head = snprintf(record, sizeof record, "%s: ", date);
    head = head < 0 ? 0 : head;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = vsnprintf(record + head, sizeof record - static_cast<size_t>(head), format, args);
    va_end(args);
    len = len < 0 ? 0 : len;
    const size_t total = static_cast<size_t>(head) + static_cast<size_t>(len);
    if (total < sizeof record) {
        append(fd, record, total);
    } else {
        try {
            std::string whole(total + 1, '\0');
            memcpy(whole.data(), record, static_cast<size_t>(head));
            (void)vsnprintf(whole.data() + head, static_cast<size_t>(len) + 1, format, again);
            append(fd, whole.data(), total);
        } catch (const std::bad_alloc&) {
            append(fd, record, sizeof record - 1);
        }
    }
    va_end(again);
}

void end_log_line() {
    int fd = log_descriptor();
    if (fd >= 0) {
        append(fd, "\n", 1);
    }
}
