// The test build's crash points (tools/installer-cli-crashpoints): the ordinary program links
// crash_points_off.cc instead, and both share every other object.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/crash_points.h"

namespace backend {

// The points are counted across every back-end process of a test in the file named by
// INSTALLER_CLI_CRASH_COUNT. INSTALLER_CLI_CRASH_AT=N kills at the N-th: the back-end itself
// or, with INSTALLER_CLI_CRASH_KILL=installer, the installer above it (the back-end goes on,
// and writes its pid to the count file's name with ".orphan" added, for the test to wait on).
namespace {
pid_t installer_pid() {
    pid_t pid = getppid();
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
        char comm[64] = {};
        if (FILE* f = fopen(path, "r")) {
            if (fgets(comm, sizeof comm, f) == nullptr) {
                comm[0] = '\0';
            }
            fclose(f);
        }
        if (std::strcmp(comm, "install\n") == 0) {
            return pid;
        }
        snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        int parent = 0;
        if (FILE* f = fopen(path, "r")) {
            char line[512];
            if (fgets(line, sizeof line, f) != nullptr) {
                const char* close = std::strrchr(line, ')');
                if (close == nullptr || sscanf(close + 1, " %*c %d", &parent) != 1) {
                    parent = 0;
                }
            }
            fclose(f);
        }
        pid = parent;
    }
    return -1;
}
}  // namespace

void crash_point() {
    const char* count_file = getenv("INSTALLER_CLI_CRASH_COUNT");
    if (count_file == nullptr) {
        return;
    }
    long count = 0;
    if (FILE* f = fopen(count_file, "r")) {
        if (fscanf(f, "%ld", &count) != 1) {
            count = 0;
        }
        fclose(f);
    }
    ++count;
    if (FILE* f = fopen(count_file, "w")) {
        fprintf(f, "%ld\n", count);
        fclose(f);
    }
    const char* at = getenv("INSTALLER_CLI_CRASH_AT");
    if (at == nullptr || atol(at) != count) {
        return;
    }
    const char* whom = getenv("INSTALLER_CLI_CRASH_KILL");
    if (whom != nullptr && std::strcmp(whom, "installer") == 0) {
        pid_t pid = installer_pid();
        if (FILE* f = fopen((std::string(count_file) + ".orphan").c_str(), "w")) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
        return;
    }
    raise(SIGKILL);
}

}  // namespace backend
