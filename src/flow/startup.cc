/*
 * Prepares the process before the installation proper: finds the program's path, moves to the
 * tree's top, sets up translation, checks the user and greets. enter_tree_and_bind_catalogue needs
 * progPath to be set, and texts made with _() can come out translated only after it has run.
 */
#include "flow/startup.h"

#include <libgen.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>

#include "common/bounded_format.h"
#include "common/i18n.h"
#include "common/product.h"
#include "common/run_result.h"
#include "common/run_state.h"
#include "flow/answer_log.h"
#include "screens/choice.h"
#include "screens/exit.h"

std::string getProgPath(const char* prog_name) {
    char resolved[4096];
    // realpath may write up to PATH_MAX bytes into the buffer it is given.
    static_assert(sizeof resolved >= PATH_MAX);
    if (realpath(prog_name, resolved) != nullptr) {
        return resolved;
    }
    return prog_name;
}

void enter_tree_and_bind_catalogue() {
    // dirname may change the string it is handed, so it works on a copy and progPath stays whole.
    std::string dir_copy = progPath;
    dirPath = dirname(dir_copy.data());
    (void)!chdir(dirPath.c_str());
    (void)!chdir("..");

    (void)setlocale(LC_ALL, "");
    char catalogue_dir[4096];
    (void)format_bounded(catalogue_dir, sizeof catalogue_dir, "%s/../resources", dirPath.c_str());
    (void)bindtextdomain("install", catalogue_dir);
    (void)textdomain("install");
}

void check_root(const char* prog_name) {
    if (getuid() == 0) {
        return;
    }
    const std::string message = format_string(_("%s can be run only as root\n"), prog_name);
    (void)fputs(message.c_str(), stderr);
    note_reason(message);
    insExit(2);
}

void show_welcome_screen() {
    char title[4096];
    char text[4096];
    (void)format_bounded(title, sizeof title, _("%s Installer"), kProductName);
    (void)format_bounded(
        text, sizeof text,
        _("Welcome to %s Installer!\n\nThis Installer will help you install %s used to migrate a "
          "Tembrel Container to a Tembrel Virtual Machine.\n\nClick \"Next\" to start the "
          "installation process.\nClick \"Cancel\" at any moment to stop installing."),
        kProductName, kProductName);
    // Only the answer 0 cancels.
    if (log_choice("welcome", scrChoise(title, text, 1, 0)) == 0) {
        insExit(10);
    }
}
