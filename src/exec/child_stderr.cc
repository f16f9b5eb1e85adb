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
    saved_.reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));  // none when there is no standard error
    UniqueFd target(open_log_or_null());
    if (target.get() == STDERR_FILENO) {
        // Descriptor 2 was free and is now the log; the child must inherit it, so it stays open.
        active_ = fcntl(STDERR_FILENO, F_SETFD, 0) == 0;
        (void)target.release();
    } else if (target) {
        // dup2 leaves close-on-exec off on the new descriptor 2.
        active_ = dup2(target.get(), STDERR_FILENO) == STDERR_FILENO;
    }
    if (!active_) {
        saved_.reset();
    }
}

ChildStderrToLog::~ChildStderrToLog() {
    if (!active_) {
        return;
    }
    if (saved_) {
        (void)dup2(saved_.get(), STDERR_FILENO);
    } else {
        // There was no standard error before: descriptor 2 is the log's alone and goes here.
        const UniqueFd log(STDERR_FILENO);
    }
}
