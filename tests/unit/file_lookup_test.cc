/*
 * Checks the search for a file by name from a start directory upwards, and the fallback to the
 * mount point that directory lies on. The fixture builds a small tree and remembers the working
 * directory, because several tests change it to try relative starts. The mount point tests need no
 * tree and read the live system instead.
 */
#include "files/file_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A scratch tree: root/a/b/c, with files placed per test; the working directory is restored.
class FileLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lookup.XXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(0, mkdir((root_ + "/a").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root_ + "/a/b").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root_ + "/a/b/c").c_str(), 0755));
        ASSERT_NE(nullptr, getcwd(old_cwd_, sizeof old_cwd_));
    }
    void TearDown() override {
        // Leave the tree before removing it: otherwise the process would stand in a deleted
        // directory and the next SetUp's getcwd would fail.
        ASSERT_EQ(0, chdir(old_cwd_));
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    // The path is relative to root_, not to the working directory, and its parent directory must
    // exist.
    void touch(const std::string& rel) { std::ofstream(root_ + "/" + rel) << ""; }
    std::string root_;
    char old_cwd_[4096];
};

TEST_F(FileLookupTest, WalksUpFromTheStartDirectoryToTheFirstRegularFile) {
    touch("a/N");
    touch("N");
    EXPECT_EQ(root_ + "/a/N", find_file_up((root_ + "/a/b/c/").c_str(), "N"));
    // Without a closing '/', the last component is not searched: the walk starts at a/b.
    touch("a/b/c/N");
    EXPECT_EQ(root_ + "/a/N", find_file_up((root_ + "/a/b/c").c_str(), "N"));
    EXPECT_EQ(root_ + "/a/b/c/N", find_file_up((root_ + "/a/b/c/").c_str(), "N"));
}

TEST_F(FileLookupTest, RelativeStartsGoUpOnlyAsFarAsTheirSlashes) {
    ASSERT_EQ(0, chdir((root_ + "/a").c_str()));
    // This N lands in the scratch root, one level above the working directory a, so the walk from
    // "b/c/" must not reach it.
    touch("N");
    EXPECT_EQ(std::nullopt, find_file_up("b/c/", "N"));  // b/c/N, then b/N
    touch("a/b/N");
    EXPECT_EQ("b/N", find_file_up("b/c/", "N"));
    EXPECT_EQ(std::nullopt, find_file_up("nodir", "N"));
}

TEST_F(FileLookupTest, LicenceFromDotSlashIsFoundOnlyInTheWorkingDirectory) {
    ASSERT_EQ(0, chdir((root_ + "/a/b").c_str()));
    touch("a/LICENSE");
    // The file is in a, the parent of the working directory a/b, and "./" does not lead up to it.
    EXPECT_EQ(std::nullopt, get_filename("./", "LICENSE"));
    touch("a/b/LICENSE");
    EXPECT_EQ("./LICENSE", get_filename("./", "LICENSE"));
}

TEST_F(FileLookupTest, DirectoriesAndDanglingLinksAreNotFilesButLinksToFilesAre) {
    ASSERT_EQ(0, chdir(root_.c_str()));
    ASSERT_EQ(0, mkdir("LICENSE", 0755));
    EXPECT_EQ(std::nullopt, get_filename("./", "LICENSE"));
    // check_file returns 0 for a regular file and 1 for anything else, so its result must not be
    // read as a boolean "found".
    EXPECT_EQ(1, check_file("LICENSE"));

    touch("target");
    ASSERT_EQ(0, symlink("target", "good"));
    ASSERT_EQ(0, symlink("missing", "dangling"));
    EXPECT_EQ(0, check_file("good"));
    EXPECT_EQ("./good", find_file_up("./", "good"));
    // Cleared so that the ENOENT below can only come from check_file following the link to its
    // missing target.
    errno = 0;
    EXPECT_EQ(1, check_file("dangling"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(std::nullopt, find_file_up("./", "dangling"));
    EXPECT_EQ(0, check_file("target"));  // empty regular file
    EXPECT_EQ(1, check_file("nothing-here"));
}

TEST(MountPointTest, PathsOnTheRootFileSystemHaveNone) {
    EXPECT_EQ(std::nullopt, get_cd_mpoint("/"));
    EXPECT_EQ(std::nullopt, get_cd_mpoint("./"));
    EXPECT_EQ(std::nullopt, get_cd_mpoint("/no/such/path"));
}

// In the last check /proc/self leads to a directory, so the upward walk for a regular file passes
// it over and the mount point stage supplies the answer.
TEST(MountPointTest, FindsTheMountPointOfAnotherFileSystem) {
    // /proc is its own file system on every Linux host.
    EXPECT_EQ("/proc", get_cd_mpoint("/proc/self/"));
    EXPECT_EQ("/proc", get_cd_mpoint("/proc/"));
    // The mount-point stage accepts a directory of the wanted name.
    EXPECT_EQ("/proc/self", get_filename("/proc/1/", "self"));
}

}  // namespace
