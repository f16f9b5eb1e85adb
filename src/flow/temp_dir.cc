/*
 * Judges a directory by its whole path, then uses that verdict to choose the TMPDIR that child
 * programs inherit. The choice falls on the given directory, then /tmp, then the lock's directory,
 * and the environment is changed only when the result differs from what was given.
 */
#include "flow/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/lock_file.h"
#include "common/log.h"

base::Error temp_dir_problem(const std::string& dir) {
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) {
        return base::Error::from_errno(dir);
    }
    // Each directory from the root down; a link put in on the way since is refused by lstat.
    const std::string path = resolved;
    // "/var/tmp" gives "/", "/var" and "/var/tmp"; the last comes from substr with npos, which
    // takes the whole path. For "/" itself the loop does not run.
    std::vector<std::string> steps = {"/"};
    for (size_t at = path.find('/', 1); path != "/"; at = path.find('/', at + 1)) {
        steps.push_back(path.substr(0, at));
        if (at == std::string::npos) {
            break;
        }
    }
    for (const std::string& step : steps) {
        struct stat st;
        if (lstat(step.c_str(), &st) != 0) {
            return base::Error::from_errno(step);
        }
        if (!S_ISDIR(st.st_mode)) {
            return base::Error::because(step + " is not a directory");
        }
        if (st.st_uid != geteuid()) {
            return base::Error::because(step + " belongs to user " + std::to_string(st.st_uid));
        }
        // Mode 1777 passes thanks to the sticky bit; 0777 is refused.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            return base::Error::because(step + " may be written to by others and is not sticky");
        }
    }
    return {};
}

void hand_children_a_safe_temp_dir() {
    const char* given = getenv("TMPDIR");
    const std::string dir = given != nullptr && given[0] != '\0' ? given : "/tmp";
    const base::Error problem = temp_dir_problem(dir);
    if (!problem) {
        char resolved[PATH_MAX];
        // Any difference in spelling counts, so "/tmp/" is also replaced by "/tmp".
        if (given != nullptr && given[0] != '\0' && realpath(given, resolved) != nullptr &&
            dir != resolved) {
            write_log("TMPDIR %s leads to %s, which the installer's programs get as TMPDIR\n",
                      given, resolved);
            (void)setenv("TMPDIR", resolved, 1);
        }
        return;
    }
    std::string safe = "/tmp";
    // When `dir` is /tmp its problem is already known, so it is not examined again.
    if (dir == safe || temp_dir_problem(safe)) {
        safe = base::lock_directory("");
    }
    write_log("TMPDIR %s is not safe for the installer's programs (%s); they get TMPDIR=%s\n",
              dir.c_str(), problem.why().c_str(), safe.c_str());
    (void)setenv("TMPDIR", safe.c_str(), 1);
}
