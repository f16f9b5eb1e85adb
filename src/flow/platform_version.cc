#include "flow/platform_version.h"

#include <cstdlib>
#include <cstring>

#include "common/bounded_format.h"
#include "exec/command_runner.h"
#include "flow/version_compare.h"

namespace {

// One query at a time; each one's output replaces the last, an empty output included.
class Query {
  public:
    Query() = default;
    ~Query() { free(output_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    /// Runs `cmd` and keeps its output.
    int run(const char* cmd) {
        free(output_);
        output_ = nullptr;
        return execCmd2(cmd, &output_);
    }

    /// The output of the last query, split in place by the comparisons.
    char* text() { return output_ != nullptr ? output_ : empty_; }

  private:
    char* output_ = nullptr;
    char empty_[1] = "";
};

}  // namespace

// Each query is formatted with no values, so every "%%" reaches the shell as one "%".
int check_tkc_version() {
    Query query;
    char cmd[4096];
    (void)format_bounded(cmd, sizeof cmd, "rpm -qf /etc/kestrane-release 2>&1");
    if (query.run(cmd) != 0) {
        return 1;
    }
    // A release file of another distribution: nothing of ours to check.
    if (strstr(query.text(), "kestrane-release") == nullptr) {
        return 0;
    }
    (void)format_bounded(cmd, sizeof cmd,
                         "rpm -qf --qf '%%{version}.%%{release}' /etc/kestrane-release");
    if (query.run(cmd) != 0) {
        return 1;
    }
    if (compare_version(query.text(), tkcMin) < 0) {
        return 2;
    }
    (void)format_bounded(cmd, sizeof cmd,
                         "rpm -q --qf '%%{version}.%%{release}\n' --whatprovides tkkernel");
    if (query.run(cmd) != 0) {
        return 3;
    }
    if (compare_tkkernel_version(query.text()) < 0) {
        return 3;
    }
    (void)format_bounded(cmd, sizeof cmd, "uname -r");
    if (query.run(cmd) != 0) {
        return 1;
    }
    if (compare_tkkernel_version(query.text()) < 0) {
        return 4;
    }
    return 0;
}
