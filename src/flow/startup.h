#pragma once

#include <string>

/// The canonical absolute path of `prog_name` (links resolved), or `prog_name` as typed when
/// it cannot be resolved.
std::string getProgPath(const char* prog_name);

/// Makes the tree's top (the parent of the program's directory, from progPath) the working
/// directory, sets dirPath and the locale, and binds the "install" catalogue in
/// bin/../resources.
void enter_tree_and_bind_catalogue();

/// Returns only when the real user id is 0; otherwise says so on standard error and ends
/// through insExit(2).
void check_root(const char* prog_name);

/// The welcome screen; returns only when the user goes on (always when unattended).
void show_welcome_screen();
