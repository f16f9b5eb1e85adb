// The medium's two check scripts on a sandboxed host: SELinux and disk space.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/medium_fixtures.h"

namespace {

using namespace medium;

class ChecksTest : public HostTest {};

TEST_F(ChecksTest, SELinuxCountsOnlyWhenEnforcing) {
    struct stat st;
    const bool selinuxfs = stat("/sys/fs/selinux/enforce", &st) == 0;
    if (!selinuxfs) {
        // Neither getenforce nor the kernel's file system: no SELinux.
        auto result = host_->run({"./installer/check_selinux.sh"});
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("SELinux: not found\n", result.out);
    }
    host_->shim("getenforce");
    const std::vector<std::pair<std::string, int>> cases = {
        {"Enforcing", 0}, {"Permissive", 1}, {"Disabled", 1}};
    for (const auto& [state, status] : cases) {
        host_->box().out("getenforce", state + "\n");
        auto result = host_->run({"./installer/check_selinux.sh"});
        EXPECT_EQ(status, result.status) << state;
        EXPECT_EQ("SELinux: " + state + "\n", result.out);
        EXPECT_EQ("", result.err);
    }
}

TEST_F(ChecksTest, DiskSpaceIsEnoughHereAndShortOnANearlyFullFileSystem) {
    auto result = host_->run({"./installer/check_disk_space.sh"});
    EXPECT_EQ(0, result.status) << result.out;
    EXPECT_EQ("", result.out);

    // The documentation's file system of 1 MiB: too small for the files and the reserve.
    result = host_->sh(
        "mount -t tmpfs -o size=1m tmpfs /usr/share/doc && exec ./installer/check_disk_space.sh");
    EXPECT_EQ(2, result.status) << result.out;
    EXPECT_EQ("Not enough disk space on /usr/share/doc: 1.0 MiB free, 16.0 MiB needed.\n",
              result.out);
    EXPECT_EQ("", result.err);

    // From a list that is empty, or that the back-end could not make, it cannot tell.
    const std::vector<std::pair<std::string, std::string>> cannot_tell = {
        {"release 1\n[program]\n- /usr/share/tembrel-frt-agent 0755\n",
         "Cannot tell the disk space needed: the manifest names no file\n"},
        {"[program]\nproduct/gone /usr/share/x 0644\n",
         "Cannot tell the disk space needed: installer-cli: error: "},
    };
    const std::string manifest = sandbox::read_file(host_->tree() + "/Manifest");
    for (const auto& [text, out] : cannot_tell) {
        host_->box().write_tree_file("Manifest", text);
        result = host_->run({"./installer/check_disk_space.sh"});
        EXPECT_EQ(1, result.status) << text;
        EXPECT_EQ(0u, result.out.rfind(out, 0)) << result.out;
    }
    host_->box().write_tree_file("Manifest", manifest);

    // Without the Manifest it cannot tell.
    host_->box().remove_tree_path("Manifest");
    result = host_->run({"./installer/check_disk_space.sh"});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(0u, result.out.rfind("Cannot tell the disk space needed: installer-cli: error: "
                                   "cannot read the manifest",
                                   0))
        << result.out;

    // A back-end that answers nothing is no answer.
    host_->box().write_tree_file("Manifest", manifest);
    host_->box().write_tree_file("installer-cli", "#!/bin/sh\nexit 0\n", 0755);
    result = host_->run({"./installer/check_disk_space.sh"});
    EXPECT_EQ(1, result.status) << result.out;
    EXPECT_EQ("Cannot tell the disk space needed: the manifest names no file\n", result.out);
}

}  // namespace
