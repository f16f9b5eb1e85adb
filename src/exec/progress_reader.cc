#include "exec/progress_reader.h"

#include <newt.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error_line.h"
#include "common/install_action.h"
#include "common/log.h"
#include "common/pending_signal.h"
#include "common/run_state.h"
#include "exec/child.h"
#include "exec/child_stderr.h"
#include "exec/progress_line.h"
#include "exec/wait_status.h"
#include "screens/progress_windows.h"
#include "screens/terminal_size.h"
#include "screens/typed_keys.h"
#include "screens/window_stack.h"

namespace {

char last_error[1024];

// The back-end's own account of why it failed, for the result.
void keep_if_error(const char* line, size_t len) {
    const size_t prefix = sizeof base::kBackendErrorPrefix - 1;
    if (len < prefix || memcmp(line, base::kBackendErrorPrefix, prefix) != 0) {
        return;
    }
    size_t keep = len < sizeof last_error ? len : sizeof last_error - 1;
    memcpy(last_error, line, keep);
    while (keep > 0 && (last_error[keep - 1] == '\n' || last_error[keep - 1] == ' ')) {
        --keep;
    }
    last_error[keep] = '\0';
}

// One line of `len` characters, as fgets would have delivered it.
void take_line(char* line, size_t len, progress_data* progr) {
    keep_if_error(line, len);
    // A line holds at most one newline, at its end.
    if (line[len - 1] == '\n') {
        line[len - 1] = ' ';
    }
    if (line[0] != '[') {
        return;
    }
    progr->progress =
        overall_progress(progress_line_percent(line, len), progr->part, progr->num_parts);
    size_t text = len >= 8 ? len - 7 : 0;
    memcpy(progr->message, line + 7, text);
    progr->message[text] = '\0';
    show_progress_data(3, progr);
}

bool scale_shown(const progress_data* progr) {
    return innewt && progr->data != nullptr;
}

// Waits until the back-end's output can be read. Meanwhile a scale value held back is drawn
// when its frame is due, the screen follows a new terminal size, keys typed answer nothing
// (a Ctrl-L draws the screen again), and a fatal signal ends the run.
void wait_for_output(int fd, progress_data* progr, bool& keys_watched) {
    const bool screen = scale_shown(progr);
    for (;;) {
        struct pollfd fds[4] = {{fd, POLLIN, 0},
                                {screen ? terminal_size_fd() : -1, POLLIN, 0},
                                {screen && keys_watched ? typed_keys_fd() : -1, POLLIN, 0},
                                {fatal_signal_fd(), POLLIN, 0}};
        int ready = poll(fds, 4, screen ? prepDueInMs() : -1);
        end_if_fatal_signal();
        if (ready < 0 && errno != EINTR) {
            return;  // the read reports what is wrong
        }
        if (ready == 0) {
            prepFlush();
            continue;
        }
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            follow_terminal_size(false);
        }
        if (ready > 0 && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            keys_watched = false;  // a terminal that is gone sends no more keys
        } else if (ready > 0 && (fds[2].revents & POLLIN) != 0) {
            discard_typed_keys();
            newtRefresh();
        }
        if (ready > 0 && fds[0].revents != 0) {
            return;
        }
    }
}

// Reads the output to its end in large blocks and hands it on in the lines that fgets with a
// 4096-byte buffer would give; one read per line would cost more than everything else.
void read_lines(int fd, progress_data* progr) {
    char buffer[kMaxLine + 65536];
    size_t start = 0;
    size_t end = 0;
    bool at_end = false;
    bool keys_watched = true;
    for (;;) {
        for (size_t len; (len = next_line_length(buffer + start, end - start, at_end)) > 0;) {
            take_line(buffer + start, len, progr);
            start += len;
        }
        if (at_end) {
            return;
        }
        // What is left is less than a line: keep it at the front and read on behind it.
        memmove(buffer, buffer + start, end - start);
        end -= start;
        start = 0;
        wait_for_output(fd, progr, keys_watched);
        ssize_t got = read(fd, buffer + end, sizeof buffer - end);
        if (got > 0) {
            end += static_cast<size_t>(got);
        } else if (got == 0) {
            at_end = true;
        } else if (errno != EINTR) {
            return;  // a read error ends the reading as the end of the output does
        }
    }
}

}  // namespace

const char* last_backend_error() {
    return last_error;
}

void show_progress_data(int progress_type, progress_data* progr) {
    if (progr == nullptr || !innewt || progr->data == nullptr) {
        return;
    }
    switch (progress_type) {
        case 1:
            prepStart(100, get_action_name(progr->action));
            break;
        case 2:
            prepStop();
            break;
        case 3:
            prepShow(progr->progress);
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
    // Before the child's standard error goes to the log, as in the command runner.
    end_if_fatal_signal();
    int status;
    {
        ChildStderrToLog child_stderr;
        last_error[0] = '\0';
        Child child;
        child.set_runs_backend(true);
        if (!child.start_shell(cmd)) {
            write_log("Error on popen(%s)\n", cmd);
            return -1;
        }
        read_lines(child.output(), progr);
        // The run's last value is on the screen before its end is handled.
        if (scale_shown(progr)) {
            prepFlush();
        }
        status = child.wait();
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
