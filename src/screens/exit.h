#pragma once

/// The common early end: closes the screens and restores the console level when screen mode
/// is on, logs "Exiting with code <errcode>" and exits with it.
[[noreturn]] void insExit(int errcode);
