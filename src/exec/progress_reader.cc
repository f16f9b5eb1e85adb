#include "exec/progress_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/install_action.h"
#include "common/run_state.h"
#include "exec/child_stderr.h"
#include "exec/log.h"
#include "exec/progress_line.h"
#include "exec/wait_status.h"
#include "screens/progress_windows.h"

namespace {

// The value last handed to the open scale. Handing the same value again changes nothing on
// the screen but costs a refresh, which at one per line would bound the reader by the screen.
bool scale_set = false;
int scale_value = 0;

// One line as fgets gave it (a piece, when the line is longer than the buffer).
void take_line(char* line, progress_data* progr) {
    size_t len = strlen(line);
    // fgets stops at the first newline, so only the last character can be one.
    if (len > 0 && line[len - 1] == '\n') {
        line[len - 1] = ' ';
    }
    if (line[0] != '[') {
        return;
    }
    progr->progress =
        overall_progress(progress_line_percent(line), progr->part, progr->num_parts);
    if (len >= 8) {
        memcpy(progr->message, line + 7, len - 7 + 1);
    } else {
        progr->message[0] = '\0';
    }
    show_progress_data(3, progr);
}

}  // namespace

void show_progress_data(int progress_type, progress_data* progr) {
    if (progr == nullptr || !innewt || progr->data == nullptr) {
        return;
    }
    switch (progress_type) {
        case 1:
            prepStart(100, get_action_name(progr->action));
            scale_set = false;
            break;
        case 2:
            prepStop();
            break;
        case 3:
            if (scale_set && scale_value == progr->progress) {
                break;
            }
            prepUpdate(progr->progress);
            scale_set = true;
            scale_value = progr->progress;
            break;
        default:
            break;
    }
}

int exec_with_progress(const char* cmd, progress_data* progr) {
    const bool first_part = progr->num_parts == 1 || progr->part == 0;
    const bool last_part = progr->num_parts == 1 || progr->part == progr->num_parts - 1;
    if (first_part) {
        show_progress_data(1, progr);
    }
    int status;
    {
        ChildStderrToLog child_stderr;
        FILE* pipe = popen(cmd, "re");
        if (pipe == nullptr) {
            write_log("Error on popen(%s)\n", cmd);
            return -1;
        }
        char line[4096];
        for (;;) {
            errno = 0;
            if (fgets(line, sizeof line, pipe) != nullptr) {
                take_line(line, progr);
            } else if (ferror(pipe) && errno == EINTR) {
                clearerr(pipe);
            } else {
                break;  // end of file, or a read error that ends the reading as well
            }
        }
        status = pclose(pipe);
    }
    int result = wait_status_result(status, cmd, exec_with_progress_lines);
    if (status < 0) {
        return result;  // the scale stays as it is
    }
    if (last_part) {
        show_progress_data(2, progr);
    }
    return result;
}
