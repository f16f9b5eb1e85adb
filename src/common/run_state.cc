/*
 * Defines the variables that the parts of one run share, with their values from before the command
 * line is read: flags 0, paths unset, action install.
 */
#include "common/run_state.h"

const char* progName = nullptr;
std::string progPath;
std::string dirPath;
int help = 0;
int show_version = 0;
int unattended_install = 0;
int unattended_remove = 0;
int unattended = 0;
int force_mode = 0;
char* log_path = nullptr;
int check_only = 0;
char* result_file = nullptr;
int innewt = 0;
installAction action = ACTION_INSTALL;
const char* const product_codename = "frt";
const char* const archive_files[] = {"installer-cli", nullptr};
char components[4096] = "";
CapturedOutput opt_packages_not_installed;
progress_data progress = {};
