#include "flow/backend_command.h"

#include <string>

#include "common/bounded_format.h"
#include "exec/shell_quote.h"

namespace {

// A cut command line would run something else: hand back nothing at all instead.
bool keep_whole(bool fits, char* buf, size_t size) {
    if (!fits && size > 0) {
        buf[0] = '\0';
    }
    return fits;
}

}  // namespace

bool format_backend_command(char* buf, size_t size, const char* log_path, const char* components,
                            bool force, const char* options, const char* manifest) {
    const std::string log = shell_quote(log_path);
    bool fits =
        format_bounded(buf, size,
                       "./installer-cli --verbose --logfile=%s --progress "
                       "--define=\"kversion=$(uname -r)\" %s %s %s %s %s %s 2>&1",
                       log.c_str(), "", components, "", force ? "--force" : "", options, manifest);
    return keep_whole(fits, buf, size);
}

bool format_pm_check_command(char* buf, size_t size, const char* codename) {
    return keep_whole(format_bounded(buf, size, "./installer/pm.sh --check %s", codename), buf,
                      size);
}

bool format_pm_install_command(char* buf, size_t size, const char* codename, const char* log_path) {
    const std::string log = shell_quote(log_path);
    return keep_whole(format_bounded(buf, size, "./installer/pm.sh --install %s --logfile %s",
                                     codename, log.c_str()),
                      buf, size);
}
