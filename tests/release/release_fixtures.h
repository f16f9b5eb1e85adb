#pragma once
// What the release's tests share: a shell command on this machine, and a .run made of a tree
// as the dist target makes it.

#include <gtest/gtest.h>

#include <string>

#include "exec/shell_quote.h"
#include "support/sandbox.h"

namespace release {

inline const std::string kName = DIST_NAME;

/// A shell command on this machine (outside the sandbox); a test failure when it fails.
inline std::string run_here(const std::string& cmd) {
    const std::string out = sandbox::command_output(cmd + " 2>&1; echo \"exit $?\"");
    EXPECT_TRUE(out.size() >= 7 && out.compare(out.size() - 7, 7, "exit 0\n") == 0) << cmd << "\n"
                                                                                    << out;
    return out;
}

/// The tree `top` (a directory named kName) packed as dist packs it, behind the .run's script:
/// the .run `run`, with its tarball beside it as `run`.tar.gz.
inline std::string pack_run(const std::string& top, const std::string& run) {
    const std::string parent = top.substr(0, top.rfind('/'));
    run_here("tar --format=gnu --sort=name --owner=0 --group=0 -C " + shell_quote(parent) +
             " -czf " + shell_quote(run + ".tar.gz") + " " + kName);
    run_here(shell_quote(CMAKE_COMMAND) + " -DTARBALL=" + shell_quote(run + ".tar.gz") +
             " -DNAME=" + kName + " -DOUTPUT=" + shell_quote(run) + " -P " +
             shell_quote(std::string(SOURCE_DIR) + "/cmake/make_run.cmake"));
    return run;
}

}  // namespace release
