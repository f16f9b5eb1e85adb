#include "flow/backend_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "common/run_state.h"
#include "exec/progress_reader.h"
#include "screens/fatal_signals.h"

extern char** environ;

namespace {

std::atomic<bool> backend_started{false};

// "--logfile=LOG", made before any signal can come.
char logfile_option[8192];

constexpr int kMaxProcesses = 64;

struct Pids {
    pid_t pid[kMaxProcesses];
    int count = 0;
    void add(pid_t p) {
        if (count < kMaxProcesses) {
            pid[count++] = p;
        }
    }
};

long now_ms() {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void pause_ms(long ms) {
    struct timespec pause = {ms / 1000, ms % 1000 * 1000000L};
    (void)nanosleep(&pause, nullptr);
}

// "/proc/PID/WHAT" into `path`.
void proc_path(char* path, size_t size, pid_t pid, const char* task, const char* what) {
    char digits[16];
    int n = 0;
    for (long v = pid; n == 0 || v > 0; v /= 10) {
        digits[n++] = static_cast<char>('0' + v % 10);
    }
    size_t at = 0;
    auto put = [&](const char* text) {
        for (; *text != '\0' && at + 1 < size; ++text) {
            path[at++] = *text;
        }
    };
    put("/proc/");
    for (int i = n - 1; i >= 0 && at + 1 < size; --i) {
        path[at++] = digits[i];
    }
    if (task != nullptr) {
        put("/task/");
        for (int i = n - 1; i >= 0 && at + 1 < size; --i) {
            path[at++] = digits[i];
        }
    }
    put(what);
    path[at] = '\0';
}

// The children of `pid`'s main thread (the one that ran popen), added to `into`.
void children_of(pid_t pid, Pids& into) {
    char path[96];
    proc_path(path, sizeof path, pid, "task", "/children");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char text[1024];
    ssize_t n = read(fd, text, sizeof text - 1);
    (void)close(fd);
    long value = 0;
    bool digits = false;
    for (ssize_t i = 0; i < (n > 0 ? n : 0); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            digits = true;
        } else if (digits) {
            into.add(static_cast<pid_t>(value));
            value = 0;
            digits = false;
        }
    }
    if (digits) {
        into.add(static_cast<pid_t>(value));
    }
}

bool is_backend(pid_t pid) {
    char path[96];
    proc_path(path, sizeof path, pid, nullptr, "/comm");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char comm[32] = {};
    ssize_t n = read(fd, comm, sizeof comm - 1);
    (void)close(fd);
    return n > 0 && strncmp(comm, "installer-cli\n", 14) == 0;
}

// Tells every back-end among this process's descendants (the shell of popen runs it) about
// `signo`; whether it found one.
bool tell_backends(int signo) {
    Pids all;
    children_of(getpid(), all);
    for (int i = 0; i < all.count; ++i) {
        children_of(all.pid[i], all);  // grows while it is walked
    }
    bool told = false;
    for (int i = 0; i < all.count; ++i) {
        if (is_backend(all.pid[i]) && kill(all.pid[i], signo) == 0) {
            told = true;
        }
    }
    return told;
}

// Reads the back-end's output away (it must not block on a full pipe while it undoes its job)
// until it ends, or until `deadline`.
void drain_until_end(int fd, int signo, long deadline) {
    bool told = tell_backends(signo);
    char sink[4096];
    for (long left; (left = deadline - now_ms()) > 0;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left < 200 ? left : 200));
        if (ready > 0) {
            ssize_t n = read(fd, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return;  // every writer has gone
            }
        }
        if (!told) {
            told = tell_backends(signo);  // the shell had not started it yet
        }
    }
}

// Reaps the children that have ended (the shell of popen), waiting for them until `deadline`.
void reap_until(long deadline) {
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0) {
            return;  // none left
        }
        if (pid == 0) {
            if (now_ms() >= deadline) {
                return;
            }
            pause_ms(10);
        }
    }
}

void run_recovery(long deadline) {
    pid_t child = _Fork();
    if (child == 0) {
        sigset_t none;
        (void)sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            (void)dup2(null, STDIN_FILENO);
            (void)dup2(null, STDOUT_FILENO);
            (void)dup2(null, STDERR_FILENO);
        }
        char program[] = "./installer-cli";
        char recover[] = "--recover";
        char* argv[] = {program, logfile_option, recover, nullptr};
        (void)execve(program, argv, environ);
        _exit(127);
    }
    if (child < 0) {
        return;
    }
    while (now_ms() < deadline) {
        pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            return;
        }
        pause_ms(10);
    }
}

void settle_backend(int signo) {
    if (!backend_started.load()) {
        return;
    }
    const int saved_errno = errno;
    const int fd = running_backend_output();
    if (fd >= 0) {
        drain_until_end(fd, signo, now_ms() + kBackendSettleSeconds * 1000L);
        reap_until(now_ms() + 1000);
    } else if (tell_backends(signo)) {
        // Its output is not being read (the run is starting or ending): it is waited for all
        // the same.
        reap_until(now_ms() + kBackendSettleSeconds * 1000L);
    }
    run_recovery(now_ms() + kBackendSettleSeconds * 1000L);
    errno = saved_errno;
}

}  // namespace

void prepare_backend_settling() {
    const char* log = log_path != nullptr ? log_path : "";
    const size_t prefix = strlen("--logfile=");
    const size_t len = strlen(log);
    if (prefix + len < sizeof logfile_option) {
        memcpy(logfile_option, "--logfile=", prefix);
        memcpy(logfile_option + prefix, log, len + 1);
    } else {
        memcpy(logfile_option, "--logfile=", prefix + 1);  // no log rather than another one
    }
    set_fatal_signal_hook(settle_backend);
    backend_started = true;
}
