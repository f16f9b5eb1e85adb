#include "exec/child_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/log.h"
#include "common/run_state.h"

namespace {

// Opened as write_log opens it, so the log's own records keep landing at the end.
int open_log_or_null() {
    int fd = open_log_for_append();
    if (fd < 0) {
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    return fd;
}

}  // namespace

ChildStderrToLog::ChildStderrToLog() {
    if (!innewt) {
        return;
    }
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);  // -1 when there is no standard error
    int target = open_log_or_null();
    if (target == STDERR_FILENO) {
        // Descriptor 2 was free and is now the log; the child must inherit it.
        active_ = fcntl(STDERR_FILENO, F_SETFD, 0) == 0;
    } else if (target >= 0) {
        // dup2 leaves close-on-exec off on the new descriptor 2.
        active_ = dup2(target, STDERR_FILENO) == STDERR_FILENO;
        (void)close(target);
    }
    if (!active_ && saved_ >= 0) {
        (void)close(saved_);
        saved_ = -1;
    }
}

ChildStderrToLog::~ChildStderrToLog() {
    if (!active_) {
        return;
    }
    if (saved_ >= 0) {
        (void)dup2(saved_, STDERR_FILENO);
        (void)close(saved_);
    } else {
        (void)close(STDERR_FILENO);
    }
}
