#pragma once

/// The common early end: closes the screens and restores the console level when screen mode
/// is on, ends the run's record (end_run: the outcome record and the result file), logs
/// "Exiting with code <errcode>" and exits with it.
[[noreturn]] void insExit(int errcode);
