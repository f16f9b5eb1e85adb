#pragma once

#include <string>

/// The canonical absolute path of `prog_name` (links resolved), or `prog_name` as typed when
/// it cannot be resolved.
std::string getProgPath(const char* prog_name);

/// Makes the tree's top (the parent of the program's directory, from progPath) the working
/// directory, sets dirPath and the locale, and binds the "install" catalogue in
/// bin/../resources. startDir keeps the directory it was started in.
void enter_tree_and_bind_catalogue();

/// Makes a relative --log-path and --result-file absolute from startDir, so that they name
/// what they named where the installer was started, not a file inside the tree. When startDir
/// cannot be told, a relative one is a command-line problem: message, exit 2.
void resolve_start_relative_paths();

/// Returns only when the real user id is 0; otherwise says so on standard error and ends
/// through insExit(2).
void check_root(const char* prog_name);

/// The welcome screen; returns only when the user goes on (always when unattended).
void show_welcome_screen();
