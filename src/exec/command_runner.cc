#include "exec/command_runner.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/pending_signal.h"
#include "common/run_state.h"
#include "exec/child.h"
#include "exec/child_stderr.h"
#include "exec/wait_status.h"

namespace {

// At most this much per read, so that a chunk and its terminator fit the 4096-byte buffer.
constexpr size_t kChunk = 4095;

// Up to `size` bytes of the output, as fread gives them: fewer only at its end (`at_end`) or
// when a read fails (its errno into `error`, else 0).
size_t read_chunk(Child& child, char* chunk, size_t size, int& error, bool& at_end) {
    size_t got = 0;
    error = 0;
    while (got < size) {
        const ssize_t n = child.read_output(chunk + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else {
            at_end = n == 0;
            error = n < 0 ? errno : 0;
            break;
        }
    }
    return got;
}

// Reads the command's output to its end, copying each chunk to the log and the capture.
void read_output(Child& child, const char* cmd, char** mess) {
    // The caller's block, owned while this call's output is put in it from its start, and given
    // back when the output has ended.
    CapturedOutput block(mess != nullptr ? *mess : nullptr);
    bool capturing = mess != nullptr;
    size_t collected = 0;  // bytes of this call's output in the block
    char chunk[kChunk + 1];
    bool line_open = false;  // the output copied to the log so far lacks its final line feed
    for (bool at_end = false; !at_end;) {
        int read_errno = 0;
        const size_t len = read_chunk(child, chunk, kChunk, read_errno, at_end);
        if (len > 0) {
            chunk[len] = '\0';
            if (capturing && block.put(collected, chunk, len)) {
                collected += len;
            } else if (capturing) {
                // An earlier call's text does not survive a first failure.
                write_log(
                    "cannot enlarge the captured output of command %s: kept its first %zu "
                    "bytes, the rest goes to the log only\n",
                    cmd, collected);
                capturing = false;
            }
            write_log("%s", chunk);
            line_open = chunk[len - 1] != '\n';
        }
        if (read_errno != 0) {
            write_log("error in reading output of command %s\n", cmd);
            // An interrupted read is read again; any other error would never clear, and end
            // of file would never come.
            if (read_errno != EINTR) {
                break;
            }
        }
    }
    if (line_open) {
        end_log_line();
    }
    if (mess != nullptr) {
        *mess = block.release();
    }
}

}  // namespace

int execCmd3(const char* cmd, char** mess, void* (*progress_func)(void*), const char* progr_msg) {
    // Before the child's standard error goes to the log: what ending on it says is said where
    // it would have been said when the signal came.
    end_if_fatal_signal();
    int status;
    {
        ChildStderrToLog child_stderr;
        Child child;
        if (!child.start_shell(cmd)) {
            write_log("Error on popen(%s)\n", cmd);
            return -1;
        }
        progress_func_arg arg;
        arg.is_running = 0;
        arg.message[0] = '\0';
        pthread_t thread;
        bool thread_started = false;
        if (progress_func != nullptr) {
            arg.is_running = 1;
            copy_bounded(arg.message, sizeof arg.message,
                         progr_msg != nullptr ? progr_msg
                                              : _("Please wait while downloading is in progress"));
            int rc = pthread_create(&thread, nullptr, progress_func, &arg);
            if (rc != 0) {
                write_log("can't start thread: %s\n", strerror(rc));
            } else {
                thread_started = true;
            }
        }
        read_output(child, cmd, mess);
        arg.is_running = 0;
        if (thread_started) {
            (void)pthread_join(thread, nullptr);
        }
        status = child.wait();
    }
    return wait_status_result(status, cmd, exec_cmd_lines);
}

int execCmd2(const char* cmd, char** mess) {
    return execCmd3(cmd, mess, nullptr, nullptr);
}

int execCmd(const char* cmd) {
    return execCmd3(cmd, nullptr, nullptr, nullptr);
}
