/*
 * Builds the shell command lines as text and runs none of them. Each builder formats into its own
 * stack buffer, and whole() turns that into a string or an Error, so callers must test the result
 * before using it.
 */
#include "flow/backend_command.h"

#include "common/bounded_format.h"
#include "exec/shell_quote.h"

namespace {

// The buffer of one command line, as every command line of the installer is formatted.
using LineBuffer = char[4096];

// A cut command line would run something else: hand back nothing of it instead.
base::Result<std::string> whole(bool fits, const LineBuffer& buf) {
    // 4095 characters fit, as the last of the 4096 bytes holds the terminating null.
    if (!fits) {
        return base::Error::because("the command line would be longer than 4095 bytes");
    }
    return std::string(buf);
}

}  // namespace

base::Result<std::string> format_backend_command(const char* log_path, const char* components,
                                                 bool force, const char* options,
                                                 const char* manifest) {
    // The quoted copy must outlive the formatting below, which reads it through c_str().
    const std::string log = shell_quote(log_path);
    LineBuffer buf;
    // Options stay unquoted because one string may carry several arguments, such as "-e
    // --skip-sections config". The shell fills in $(uname -r) when the line runs.
    const bool fits =
        format_bounded(buf, sizeof buf,
                       "./installer-cli --verbose --logfile=%s --progress "
                       "--define=\"kversion=$(uname -r)\" %s %s %s %s %s %s 2>&1",
                       log.c_str(), "", components, "", force ? "--force" : "", options, manifest);
    return whole(fits, buf);
}

base::Result<std::string> format_pm_check_command(const char* codename) {
    LineBuffer buf;
    return whole(format_bounded(buf, sizeof buf, "./installer/pm.sh --check %s", codename), buf);
}

base::Result<std::string> format_pm_install_command(const char* codename, const char* log_path) {
    const std::string log = shell_quote(log_path);
    LineBuffer buf;
    return whole(format_bounded(buf, sizeof buf, "./installer/pm.sh --install %s --logfile %s",
                                codename, log.c_str()),
                 buf);
}
