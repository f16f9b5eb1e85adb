#pragma once

#include <string>

#include "common/captured_output.h"
#include "common/install_action.h"
#include "common/progress_data.h"

// Process-wide state of one installer run. Each line says who writes it.

extern const char* progName;                ///< main: the first command-line word, as typed
extern std::string progPath;                ///< main: getProgPath(progName)
extern std::string dirPath;                 ///< main: the directory part of progPath
extern int help;                            ///< popt: -h/--help
extern int show_version;                    ///< popt: -v/--version
extern int unattended_install;              ///< popt: -i/--install
extern int unattended_remove;               ///< popt: -r/--remove
extern int unattended;                      ///< parseCmdLine: either of the two above
extern int force_mode;                      ///< popt: -f/--force
extern char* log_path;                      ///< popt: --log-path; else main sets the default
extern int check_only;                      ///< popt: --check
extern char* result_file;                   ///< popt: --result-file
extern int innewt;                          ///< main: 1 once the screen is open; never reset
extern installAction action;                ///< check_restrictions, when the product is installed
extern const char* const product_codename;  ///< fixed: "frt"
extern const char* const archive_files[];   ///< fixed: {"installer-cli", null}
extern char components[4096];               ///< always left empty
extern CapturedOutput opt_packages_not_installed;  ///< download_required_packages; run_installation
                                                   ///< shows and drops it
extern progress_data progress;  ///< install_full, run_cli_installer_parted, exec_with_progress
