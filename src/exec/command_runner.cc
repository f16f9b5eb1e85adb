#include "exec/command_runner.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/log.h"
#include "common/run_state.h"
#include "exec/child_stderr.h"
#include "exec/wait_status.h"

namespace {

// At most this much per read, so that a chunk and its terminator fit the 4096-byte buffer.
constexpr size_t kChunk = 4095;

// The caller's block, rewritten from its start by each call that prints something.
struct capture {
    char** mess;       // null: nothing is captured
    size_t collected;  // bytes of this call's output held in *mess
};

// Appends a chunk; false when the block cannot grow, in which case it keeps the text
// collected so far, terminated (an earlier call's text does not survive a first failure).
bool append_chunk(capture& cap, const char* chunk, size_t len) {
    char* grown = static_cast<char*>(realloc(*cap.mess, cap.collected + len + 1));
    if (grown == nullptr) {
        if (*cap.mess != nullptr) {
            (*cap.mess)[cap.collected] = '\0';
        }
        return false;
    }
    memcpy(grown + cap.collected, chunk, len);
    cap.collected += len;
    grown[cap.collected] = '\0';
    *cap.mess = grown;
    return true;
}

// Reads the command's output to its end, copying each chunk to the log and the capture.
void read_output(FILE* pipe, const char* cmd, char** mess) {
    capture cap = {mess, 0};
    char chunk[kChunk + 1];
    bool line_open = false;  // the output copied to the log so far lacks its final line feed
    for (;;) {
        errno = 0;
        size_t len = fread(chunk, 1, kChunk, pipe);
        int read_errno = errno;
        if (len > 0) {
            chunk[len] = '\0';
            if (cap.mess != nullptr && !append_chunk(cap, chunk, len)) {
                write_log(
                    "cannot enlarge the captured output of command %s: kept its first %zu "
                    "bytes, the rest goes to the log only\n",
                    cmd, cap.collected);
                cap.mess = nullptr;
            }
            write_log("%s", chunk);
            line_open = chunk[len - 1] != '\n';
        }
        if (ferror(pipe)) {
            write_log("error in reading output of command %s\n", cmd);
            // An interrupted read is read again; any other error would never clear, and end
            // of file would never come.
            if (read_errno != EINTR) {
                break;
            }
            clearerr(pipe);
        }
        if (feof(pipe)) {
            break;
        }
    }
    if (line_open) {
        end_log_line();
    }
}

}  // namespace

int execCmd3(const char* cmd, char** mess, void* (*progress_func)(void*), const char* progr_msg) {
    int status;
    {
        ChildStderrToLog child_stderr;
        FILE* pipe = popen(cmd, "re");
        if (pipe == nullptr) {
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
        read_output(pipe, cmd, mess);
        arg.is_running = 0;
        if (thread_started) {
            (void)pthread_join(thread, nullptr);
        }
        status = pclose(pipe);
    }
    return wait_status_result(status, cmd, exec_cmd_lines);
}

int execCmd2(const char* cmd, char** mess) {
    return execCmd3(cmd, mess, nullptr, nullptr);
}

int execCmd(const char* cmd) {
    return execCmd3(cmd, nullptr, nullptr, nullptr);
}
