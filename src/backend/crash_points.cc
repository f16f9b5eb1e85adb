// The test build's crash points (tools/installer-cli-crashpoints): the ordinary program links
// crash_points_off.cc instead, and both share every other object.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backend/crash_points.h"
#include "backend/paths.h"
#include "base/process_info.h"

namespace backend {

// The points are counted across every back-end process of a test in the file named by
// INSTALLER_CLI_CRASH_COUNT. INSTALLER_CLI_CRASH_AT=N kills at the N-th: the back-end itself
// or, with INSTALLER_CLI_CRASH_KILL=installer, the installer above it (the back-end goes on,
// and writes its pid to the count file's name with ".orphan" added, for the test to wait on).
// INSTALLER_CLI_CRASH_STOP=committed stops the back-end (SIGSTOP) at its first point once its
// journal holds a commit record, so that a test can act on a job past its commit.
namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open_file(const std::string& path, const char* mode) {
    return File(fopen(path.c_str(), mode), fclose);
}

pid_t installer_pid() {
    pid_t pid = getppid();
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
        char comm[64] = {};
        if (File f = open_file(path, "r")) {
            if (fgets(comm, sizeof comm, f.get()) == nullptr) {
                comm[0] = '\0';
            }
        }
        if (std::strcmp(comm, "install\n") == 0) {
            return pid;
        }
        const base::Result<base::ProcessInfo> info = base::process_info(pid);
        pid = info ? static_cast<pid_t>(info->parent) : 0;
    }
    return -1;
}

// The points passed so far, this one counted.
long count_one(const char* count_file) {
    long count = 0;
    if (File f = open_file(count_file, "r")) {
        if (fscanf(f.get(), "%ld", &count) != 1) {
            count = 0;
        }
    }
    ++count;
    if (File f = open_file(count_file, "w")) {
        fprintf(f.get(), "%ld\n", count);
    }
    return count;
}

void kill_installer(const char* count_file) {
    const pid_t pid = installer_pid();
    if (File f = open_file(std::string(count_file) + ".orphan", "w")) {
        fprintf(f.get(), "%d\n", static_cast<int>(getpid()));
    }
    if (pid <= 0 || kill(pid, SIGKILL) != 0) {
        return;
    }
    // The signal lands at the installer's next step: the back-end goes on once it is dead, as
    // when a crash came between two of its steps.
    for (int i = 0; i < 2000; ++i) {
        const base::Result<base::ProcessInfo> info = base::process_info(pid);
        if (!info || info->state == 'Z' || info->state == 'X') {
            break;
        }
        usleep(1000);
    }
}

// Whether the journal on the host holds a commit record. Read on from where the last look
// ended (a job's journal only grows), so that looking at every point stays linear.
bool journal_committed() {
    static File f(nullptr, fclose);
    const char* path = kJournal.c_str();
    struct stat now, opened;
    if (f && (stat(path, &now) != 0 || fstat(fileno(f.get()), &opened) != 0 ||
              now.st_ino != opened.st_ino || now.st_dev != opened.st_dev)) {
        f.reset();  // a journal of another job now
    }
    if (!f) {
        f = open_file(path, "r");
    }
    char line[8192];
    while (f && fgets(line, sizeof line, f.get()) != nullptr) {
        const size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] != '\n') {
            // Still being written: read again from its start next time.
            (void)fseek(f.get(), -static_cast<long>(n), SEEK_CUR);
            return false;
        }
        if (std::strncmp(line, "commit ", 7) == 0) {
            return true;
        }
    }
    if (f) {
        clearerr(f.get());
    }
    return false;
}

void stop_once_committed() {
    static bool stopped = false;
    const char* when = getenv("INSTALLER_CLI_CRASH_STOP");
    if (!stopped && when != nullptr && std::strcmp(when, "committed") == 0 && journal_committed()) {
        stopped = true;
        raise(SIGSTOP);
    }
}

}  // namespace

void crash_point() {
    stop_once_committed();
    const char* count_file = getenv("INSTALLER_CLI_CRASH_COUNT");
    if (count_file == nullptr) {
        return;
    }
    const long count = count_one(count_file);
    const char* at = getenv("INSTALLER_CLI_CRASH_AT");
    if (at == nullptr || atol(at) != count) {
        return;
    }
    const char* whom = getenv("INSTALLER_CLI_CRASH_KILL");
    if (whom != nullptr && std::strcmp(whom, "installer") == 0) {
        kill_installer(count_file);
        return;
    }
    raise(SIGKILL);
}

}  // namespace backend
