#pragma once
// A child the installer owns: started with posix_spawn, its pid and its output kept, reaped by
// its owner. While it runs it is the running child, which the ending of a fatal signal settles.

#include <sys/types.h>

#include "base/unique_fd.h"

class Child {
  public:
    Child() = default;
    /// Reaps a child still there, as pclose would: its output closed first, then its end waited
    /// for.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Runs `cmd` as popen(cmd, "re") does: "sh -c CMD" from /bin/sh, in this environment and
    /// with this process's descriptors, standard output a pipe whose reading end (close-on-exec)
    /// is output(). A fatal signal that came before is acted on first. False, with errno, when
    /// nothing could be started (the pipe or the spawn failed).
    [[nodiscard]] bool start_shell(const char* cmd);

    /// Runs the program `path` with `argv` directly, standard input, output and error on
    /// /dev/null and no signal blocked; no output() then. False, with errno, when it could not
    /// be started.
    [[nodiscard]] bool start_quiet(const char* path, char* const argv[]);

    /// The child's pid while it has not been reaped, else -1.
    [[nodiscard]] pid_t pid() const { return pid_; }

    /// The reading end of its standard output, or -1 (none, or closed by wait).
    [[nodiscard]] int output() const { return output_.get(); }

    /// Reads up to `size` bytes of the output as read(2) does (bytes, 0 at its end, -1 with
    /// errno), waiting until some can be read; a fatal signal meanwhile is acted on.
    ssize_t read_output(char* buf, size_t size);

    /// Closes the output and waits for the child's end, acting on a fatal signal meanwhile: its
    /// wait status, or -1 with errno when it cannot be collected.
    int wait();

    /// Waits for the child's end until `deadline_ms` (monotonic_ms), without acting on signals,
    /// for the ending of one: whether it has been reaped.
    bool wait_until(long deadline_ms);

    /// Leaves the child to itself: nobody waits for it any more, the destructor neither.
    void abandon() { forget(); }

    /// Whether this child runs the back-end, so that the ending of a fatal signal tells it.
    void set_runs_backend(bool runs) { runs_backend_ = runs; }
    [[nodiscard]] bool runs_backend() const { return runs_backend_; }

    /// The child started last and not yet reaped, or null.
    [[nodiscard]] static Child* running();

  private:
    bool spawned(int error, pid_t pid);
    void forget();

    pid_t pid_ = -1;
    UniqueFd output_;
    bool runs_backend_ = false;
};

/// Milliseconds on the monotonic clock.
[[nodiscard]] long monotonic_ms();
