#include "flow/platform_version.h"

#include <cstdlib>
#include <cstring>

#include "common/bounded_format.h"
#include "common/captured_output.h"
#include "exec/command_runner.h"
#include "flow/version_compare.h"

namespace {

// The comparisons split the output in place; no output at all reads as an empty one.
char* query_text(const CapturedOutput& query) {
    static char empty[1];
    empty[0] = '\0';
    return query.get() != nullptr ? query.get() : empty;
}

}  // namespace

// Each query is formatted with no values, so every "%%" reaches the shell as one "%".
int check_tkc_release(bool* foreign) {
    *foreign = false;
    // Each query's output replaces the last, an empty output included.
    CapturedOutput query;
    char cmd[4096];
    (void)format_bounded(cmd, sizeof cmd, "rpm -qf /etc/kestrane-release 2>&1");
    if (execCmd2(cmd, query.fill()) != 0) {
        return 1;
    }
    // A release file of another distribution: nothing of ours to check.
    if (strstr(query_text(query), "kestrane-release") == nullptr) {
        *foreign = true;
        return 0;
    }
    (void)format_bounded(cmd, sizeof cmd,
                         "rpm -qf --qf '%%{version}.%%{release}' /etc/kestrane-release");
    if (execCmd2(cmd, query.fill()) != 0) {
        return 1;
    }
    if (compare_version(query_text(query), tkcMin) < 0) {
        return 2;
    }
    return 0;
}

int check_tkc_kernels() {
    CapturedOutput query;
    char cmd[4096];
    (void)format_bounded(cmd, sizeof cmd,
                         "rpm -q --qf '%%{version}.%%{release}\n' --whatprovides tkkernel");
    if (execCmd2(cmd, query.fill()) != 0) {
        return 3;
    }
    if (compare_tkkernel_version(query_text(query)) < 0) {
        return 3;
    }
    (void)format_bounded(cmd, sizeof cmd, "uname -r");
    if (execCmd2(cmd, query.fill()) != 0) {
        return 1;
    }
    if (compare_tkkernel_version(query_text(query)) < 0) {
        return 4;
    }
    return 0;
}

int check_tkc_version() {
    bool foreign = false;
    int code = check_tkc_release(&foreign);
    if (code != 0 || foreign) {
        return code;
    }
    return check_tkc_kernels();
}
