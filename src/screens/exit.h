#pragma once

/// How a run ends before its last step: thrown by end_the_run and caught once, by
/// installer_main, which returns the status to main. Not a std::exception, so that no handler
/// of failures takes it for one.
class RunEnd {
  public:
    explicit RunEnd(int status) : status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

/// Ends the run with `status` as the process's exit status, doing nothing more: unwinds to
/// installer_main (only plain owners of memory and descriptors lie on the way), which returns
/// the status. The one way out of the middle of a run.
[[noreturn]] void end_the_run(int status);

/// The common early end: closes the screens and restores the console level when screen mode
/// is on, ends the run's record (end_run: the outcome record and the result file), logs
/// "Exiting with code <errcode>" and ends the run with it (end_the_run).
[[noreturn]] void insExit(int errcode);
