/*
 * Turns a wait status into an exit code or -1 and logs the outcome, in the caller's wording where
 * the two readers differ.
 */
#include "exec/wait_status.h"

#include <sys/wait.h>

#include "common/log.h"

const wait_status_lines exec_cmd_lines = {"execCmd: %s [%d]\n", "execCmd: %s\n"};
const wait_status_lines exec_with_progress_lines = {"exec_with_progress: %s %d\n", nullptr};

int wait_status_result(int status, const char* cmd, const wait_status_lines& lines) {
    // A negative value is no wait status, so it is handled before the macros take its bits apart.
    if (status < 0) {
        write_log("error in pclose(%s)\n", cmd);
        return -1;
    }
    if (WIFEXITED(status)) {
        // On Linux a status of 0x0300 is exit code 3.
        write_log(lines.exited, cmd, WEXITSTATUS(status));
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        write_log("command %s got signal %d\n", cmd, WTERMSIG(status));
        return -1;
    }
    if (lines.other != nullptr) {
        write_log(lines.other, cmd);
    }
    return -1;
}
