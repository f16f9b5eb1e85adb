#pragma once

#include "base/unique_fd.h"

/// While screen mode is on, points the installer's standard error at the log file (appending)
/// for the guard's lifetime, so that a child started meanwhile cannot write over the windows;
/// the old standard error comes back when the guard goes. When the log cannot be opened the
/// child's complaints go nowhere. Outside screen mode standard error is left as it is.
class ChildStderrToLog {
  public:
    ChildStderrToLog();
    ~ChildStderrToLog();
    ChildStderrToLog(const ChildStderrToLog&) = delete;
    ChildStderrToLog& operator=(const ChildStderrToLog&) = delete;

  private:
    bool active_ = false;
    UniqueFd saved_;  ///< the old standard error; none when there was none
};
