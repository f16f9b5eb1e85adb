/*
 * Starts child processes with posix_spawn, reads their output and reaps them, without letting a
 * fatal signal go unnoticed during a long wait. Both start functions end in spawned, which records
 * the pid and makes the child the running one; forget undoes both once it is reaped or abandoned.
 * read_output and wait sleep in poll on the child and on the signal's descriptor together, then
 * call end_if_fatal_signal. wait_until leaves signals aside, since the ending of one uses it.
 */
#include "exec/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

#include "common/pending_signal.h"

extern char** environ;

namespace {

// Not owned: spawned sets it and forget clears it.
Child* current = nullptr;

// Waits up to `ms` (-1: as long as it takes) for the end of the child behind `pidfd` or, when
// `signals`, for a fatal signal. A kernel without pidfds tells nothing of the end: the wait is
// then cut into short naps.
void wait_for_end(int pidfd, long ms, bool signals) {
    constexpr long kNapMs = 20;
    // Without a pidfd, -1 and 5000 both become 20, while 7 stays 7; the callers loop and ask
    // waitpid again after each nap.
    if (pidfd < 0 && (ms < 0 || ms > kNapMs)) {
        ms = kNapMs;
    }
    // poll skips a negative descriptor, so with neither one to watch this is a plain sleep.
    struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {signals ? fatal_signal_fd() : -1, POLLIN, 0}};
    (void)poll(fds, 2, static_cast<int>(ms < INT_MAX ? ms : INT_MAX));
}

// "sh -c CMD", as popen hands it to the shell.
struct ShellArgs {
    char sh[3] = "sh";
    char dash_c[3] = "-c";
    char* argv[4];
    // argv points into the object's own arrays, so the object must outlive the spawn and a copy
    // would still point at the original.
    explicit ShellArgs(const char* cmd) : argv{sh, dash_c, const_cast<char*>(cmd), nullptr} {}
};

// Standard output on `write_end`, which the child must keep across the exec: one already at
// descriptor 1 (standard output was closed) loses its close-on-exec instead, as popen does.
int output_to(posix_spawn_file_actions_t* actions, int write_end) {
    if (write_end != STDOUT_FILENO) {
        return posix_spawn_file_actions_adddup2(actions, write_end, STDOUT_FILENO);
    }
    return fcntl(write_end, F_SETFD, 0) == 0 ? 0 : errno;
}

}  // namespace

long monotonic_ms() {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

Child::~Child() {
    if (pid_ < 0) {
        return;
    }
    // Closed before the wait: a child blocked on a full pipe would otherwise never end, and
    // neither would this loop.
    output_.reset();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    forget();
}

Child* Child::running() {
    return current;
}

bool Child::spawned(int error, pid_t pid) {
    if (error != 0) {
        output_.reset();
        // posix_spawn and its helpers return their error instead of setting errno. It is stored
        // after the reset, whose close could overwrite it.
        errno = error;
        return false;
    }
    pid_ = pid;
    current = this;
    return true;
}

void Child::forget() {
    pid_ = -1;
    // A child started later may have taken the place, and it must keep it.
    if (current == this) {
        current = nullptr;
    }
}

bool Child::start_shell(const char* cmd) {
    end_if_fatal_signal();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    output_.reset(ends[0]);
    // Closed when this function returns. If the parent kept a writing end, read_output would never
    // see the end of the output.
    const UniqueFd write_end(ends[1]);
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return spawned(error, -1);
    }
    error = output_to(&actions, write_end.get());
    ShellArgs args(cmd);
    pid_t pid = -1;
    if (error == 0) {
        error = posix_spawn(&pid, "/bin/sh", &actions, nullptr, args.argv, environ);
    }
    (void)posix_spawn_file_actions_destroy(&actions);
    return spawned(error, pid);
}

bool Child::start_quiet(const char* path, char* const argv[]) {
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return spawned(error, -1);
    }
    posix_spawnattr_t attr;
    if ((error = posix_spawnattr_init(&attr)) != 0) {
        (void)posix_spawn_file_actions_destroy(&actions);
        return spawned(error, -1);
    }
    // Opened for reading and writing because the loop below copies this one descriptor to output
    // and error as well.
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDWR, 0);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // The first error is kept and the later steps are skipped, here and below.
        error = error != 0 ? error : posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, fd);
    }
    sigset_t none;
    (void)sigemptyset(&none);
    // A signal mask survives exec, so without this the child would inherit whatever the caller has
    // blocked.
    error = error != 0 ? error : posix_spawnattr_setsigmask(&attr, &none);
    error = error != 0 ? error : posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (error == 0) {
        error = posix_spawn(&pid, path, &actions, &attr, argv, environ);
    }
    (void)posix_spawnattr_destroy(&attr);
    (void)posix_spawn_file_actions_destroy(&actions);
    return spawned(error, pid);
}

ssize_t Child::read_output(char* buf, size_t size) {
    if (!output_) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        struct pollfd fds[2] = {{output_.get(), POLLIN, 0}, {fatal_signal_fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        end_if_fatal_signal();
        // Any event ends the wait, a hang-up too: once the writers are gone, read returns 0. An
        // interrupted poll goes round again.
        if ((ready > 0 && fds[0].revents != 0) || (ready < 0 && errno != EINTR)) {
            break;  // the read says what there is
        }
    }
    return read(output_.get(), buf, size);
}

int Child::wait() {
    output_.reset();
    if (pid_ < 0) {
        errno = ECHILD;
        return -1;
    }
    const UniqueFd pidfd(pidfd_open(pid_, 0));
    for (;;) {
        int status = 0;
        // WNOHANG keeps the blocking in wait_for_end, which also wakes for a fatal signal.
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            forget();
            return status;
        }
        if (got < 0 && errno != EINTR) {
            const int error = errno;
            forget();
            errno = error;
            return -1;
        }
        if (got == 0) {
            wait_for_end(pidfd.get(), -1, true);
            end_if_fatal_signal();
        }
    }
}

// True also when there is no child or its end cannot be collected; the wait status is dropped. The
// child is looked at before the clock, so a deadline already past still gets one check.
bool Child::wait_until(long deadline_ms) {
    if (pid_ < 0) {
        return true;
    }
    const UniqueFd pidfd(pidfd_open(pid_, 0));
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno != EINTR)) {
            forget();
            return true;
        }
        const long left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            return false;
        }
        if (got == 0) {
            // During a signal's ending that descriptor stays readable, so watching it would make
            // poll return at once and the loop spin.
            wait_for_end(pidfd.get(), left, false);
        }
    }
}
