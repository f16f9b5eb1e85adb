#include "exec/progress_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error_line.h"
#include "common/log.h"
#include "common/pending_signal.h"
#include "common/run_result.h"
#include "exec/child.h"
#include "exec/child_stderr.h"
#include "exec/progress_line.h"
#include "exec/progress_sink.h"
#include "exec/wait_status.h"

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
    note_backend_error(std::string_view(last_error, keep));
}

// Where `progr` reports to: its sink, or one that shows nothing.
ProgressSink& sink_of(const progress_data* progr) {
    static NoProgressShown nothing;
    return progr->sink != nullptr ? *progr->sink : nothing;
}

// One line of `len` characters, as fgets would have delivered it.
void take_line(const char* line, size_t len, progress_data* progr) {
    keep_if_error(line, len);
    if (line[0] != '[') {
        return;
    }
    progr->progress =
        overall_progress(progress_line_percent(line, len), progr->part, progr->num_parts);
    show_progress_data(3, progr);
}

// Waits until the back-end's output can be read. Meanwhile the sink hears from the descriptors
// it watches (a new terminal size, keys typed) and is given the time it asked for (a scale
// value held back, drawn when its frame is due); a fatal signal ends the run.
void wait_for_output(int fd, ProgressSink& sink, bool (&watched)[2]) {
    for (;;) {
        const ProgressSink::Watch watch = sink.watch();
        struct pollfd fds[4] = {{fd, POLLIN, 0},
                                {watched[0] ? watch.fds[0] : -1, POLLIN, 0},
                                {watched[1] ? watch.fds[1] : -1, POLLIN, 0},
                                {fatal_signal_fd(), POLLIN, 0}};
        int ready = poll(fds, 4, watch.due_in_ms);
        end_if_fatal_signal();
        if (ready < 0 && errno != EINTR) {
            return;  // the read reports what is wrong
        }
        if (ready == 0) {
            sink.due();
            continue;
        }
        for (size_t i = 0; ready > 0 && i < 2; ++i) {
            if (fds[i + 1].revents != 0 && !sink.heard(i, fds[i + 1].revents)) {
                watched[i] = false;
            }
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
    bool watched[2] = {true, true};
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
        wait_for_output(fd, sink_of(progr), watched);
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
    if (progr == nullptr || progr->sink == nullptr) {
        return;
    }
    switch (progress_type) {
        case 1:
            progr->sink->phase_started(progr->action);
            break;
        case 2:
            progr->sink->phase_ended();
            break;
        case 3:
            progr->sink->progress_moved(progr->progress);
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
        // The run's last value is shown before its end is handled.
        sink_of(progr).output_ended();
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
