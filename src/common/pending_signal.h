#pragma once
// A fatal signal as an event. Its handler only gives the terminal back and records the signal
// here; the program acts on it with ordinary code where it waits anyway (a child's output or
// end, a form, the notice of a terminal too small), before it starts a child, and at its exit,
// whichever comes first. The descriptor below lets every wait watch for it.

/// Makes the pipe behind fatal_signal_fd and has the run's exit act on a signal that nothing
/// acted on before. Once, before the handlers are installed; again is a no-op.
void open_fatal_signal_pipe();

/// From the handler: records `signo` and makes fatal_signal_fd readable. Only the first signal
/// counts: false for a later one. Async-signal-safe.
bool record_fatal_signal(int signo);

/// Readable from the first fatal signal on, for poll and newtFormWatchFd; -1 before
/// open_fatal_signal_pipe.
int fatal_signal_fd();

/// The signal recorded, or 0; no system call.
int pending_fatal_signal();

/// What the ending does first, given the signal (the back-end told, waited for and followed by
/// its recovery); null for nothing.
void set_fatal_signal_hook(void (*hook)(int signo));

/// Once a fatal signal came: calls the hook, ends the run's record (end_run_on_signal), logs
/// "Exiting on signal N" and ends by the same signal with its default action, so that the parent
/// sees the real cause; it never returns then. Otherwise returns at once. Main thread only; the
/// hook's own waits must not call it.
void end_if_fatal_signal();
