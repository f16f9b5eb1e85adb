#include "flow/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/i18n.h"
#include "screens/dialogs.h"

const char* run_lock_path = "/run/lock/tembrel-frt-agent.lock";

namespace {

// Open for the whole run: closing it would let the lock go.
int lock_fd = -1;

std::string lock_directory() {
    std::string path = run_lock_path;
    return path.substr(0, path.rfind('/'));
}

[[noreturn]] void cannot_use_lock(const char* reason) {
    Error(1,
          _("Cannot use the installation lock %s: %s.\nIt keeps a second installation from "
            "running at the same time, so this one does not start."),
          run_lock_path, reason);
}

// The pid that the holder wrote, or 0 when there is none (yet). The holder writes it just
// after it took the lock, so an empty file is given a moment.
long read_holder(int fd) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        char text[32] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        char* end = nullptr;
        long pid = n > 0 ? strtol(text, &end, 10) : 0;
        if (pid > 0 && end != text && *end == '\n') {
            return pid;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        (void)nanosleep(&pause, nullptr);
    }
    return 0;
}

}  // namespace

void take_run_lock() {
    const std::string dir = lock_directory();
    if (mkdir(dir.c_str(), 0755) == 0) {
        (void)chmod(dir.c_str(), 0755);  // not narrowed by the umask
    } else if (errno != EEXIST) {
        cannot_use_lock(strerror(errno));
    }
    // Not through a link, and only a plain file of root's: a lock directory that others may
    // write to must not make root truncate some other file.
    int fd = open(run_lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        cannot_use_lock(strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        cannot_use_lock(_("it is not a plain file owned by root"));
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        long holder = read_holder(fd);
        if (holder > 0) {
            Error(1,
                  _("Another installation is running (process %ld).\nWait until it has "
                    "ended, then start the installer again."),
                  holder);
        }
        Error(1, _("Another installation is running.\nWait until it has ended, then start the "
                   "installer again."));
    }
    if (rc != 0) {
        cannot_use_lock(strerror(errno));
    }
    char text[24];
    int len = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0) {
        cannot_use_lock(strerror(errno));
    }
    ssize_t written = pwrite(fd, text, static_cast<size_t>(len), 0);
    if (written != len) {
        cannot_use_lock(strerror(written < 0 ? errno : EIO));
    }
    lock_fd = fd;
    text[len - 1] = '\0';
    (void)setenv("TMB_LOCK_HOLDER", text, 1);
}
