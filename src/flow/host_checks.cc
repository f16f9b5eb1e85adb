/*
 * Runs short shell commands and turns their exit statuses into the codes the callers test. The
 * scripts have relative paths, so the current directory must be the installation tree.
 */
#include "flow/host_checks.h"

#include <cstdlib>

#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "exec/command_runner.h"

int check_selinux() {
    return execCmd("./installer/check_selinux.sh 2>&1") == 0 ? 1 : 0;
}

int check_disk_space(char* msg, size_t buf_size) {
    CapturedOutput output;
    int status = execCmd2("./installer/check_disk_space.sh 2>&1", output.fill());
    // A status other than 0 and 2 leaves the result undecided and `msg` untouched.
    int result = -1;
    if (status == 0) {
        result = 0;
    } else if (status == 2) {
        copy_bounded(
            msg, buf_size,
            output.text()[0] != '\0' ? output.text() : "There is not enough space on the disk.");
        result = 1;
    }
    return result;
}

int check_tknbdmig64() {
    return execCmd(
               "file -L /usr/share/libtknbdmig/libtknbdmig.so.0 2>/dev/null | grep -q 'ELF "
               "64-bit LSB shared object'") == 0
               ? 1
               : 0;
}
