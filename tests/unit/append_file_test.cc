// The rules for a file that root appends to: what may be opened, what is refused and with what
// errno, in a sticky directory open to everyone (as /tmp is) and elsewhere.
#include "base/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "scratch_dir.h"

namespace {

class AppendFileTest : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        shared_ = dir_ + "/shared";
        ASSERT_EQ(0, mkdir(shared_.c_str(), 0777));
        ASSERT_EQ(0, chmod(shared_.c_str(), 01777));
    }

    // open_for_append's errno for `path` (0 when it opened, and then the descriptor is closed).
    static int opened(const std::string& path) {
        int fd = base::open_for_append(path.c_str(), 0644);
        if (fd < 0) {
            return errno;
        }
        (void)close(fd);
        return 0;
    }

    std::string shared_;  // sticky, open to everyone
};

// What root names is opened as named (a file made when missing, a device, a FIFO that has a
// reader), and nothing waits: a FIFO without a reader is not opened.
TEST_F(AppendFileTest, WhatRootNamesIsOpenedAsNamedWithoutWaiting) {
    const std::string file = dir_ + "/log";
    EXPECT_EQ(0, opened(file));  // made
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    int fd = base::open_for_append(file.c_str(), 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(2, write(fd, "a\n", 2));
    EXPECT_EQ(O_WRONLY | O_APPEND, fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_NONBLOCK));
    EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD));
    (void)close(fd);

    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string link_to_file = dir_ + "/link";
    ASSERT_EQ(0, symlink(file.c_str(), link_to_file.c_str()));
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {file, 0},
        {link_to_file, 0},  // a link of root's where only root may write
        {"/dev/null", 0},
        {"/dev/full", 0},
        {"/dev/stderr", 0},
        {fifo, ENXIO},  // no reader: not waited for
        {dir_, EISDIR},
        {dir_ + "/", EISDIR},
        {"", EISDIR},
        {dir_ + "/missing/log", ENOENT},
        {file + "/below", ENOTDIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, opened(c.path)) << c.path;
    }
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("a\n", text);

    // With a reader, the FIFO takes the records, written as to a file (O_NONBLOCK dropped).
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fd = base::open_for_append(fifo.c_str(), 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(O_WRONLY | O_APPEND, fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_NONBLOCK));
    EXPECT_EQ(2, write(fd, "b\n", 2));
    char got[8] = {};
    EXPECT_EQ(2, read(reader, got, sizeof got));
    EXPECT_STREQ("b\n", got);
    (void)close(fd);
    (void)close(reader);
}

// What another user (nobody) may have put in a sticky directory: only root's own or the
// directory owner's are used. Needs root, to make files of another user's.
TEST_F(AppendFileTest, WhatAnotherUserPlantedInAStickyDirectoryIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of another user's";
    }
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep\n";
    auto as_nobody = [](const std::string& path) {
        return lchown(path.c_str(), 65534, 65534) == 0;
    };
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> plant;  // at the path; false when it failed
        int error;
    };
    const std::vector<Case> cases = {
        {"a link of another user's",
         [&](const std::string& at) {
             return symlink(victim.c_str(), at.c_str()) == 0 && as_nobody(at);
         },
         EACCES},
        {"a link of another user's to nothing",
         [&](const std::string& at) {
             return symlink((dir_ + "/planted").c_str(), at.c_str()) == 0 && as_nobody(at);
         },
         EACCES},
        {"a link of root's",
         [&](const std::string& at) { return symlink(victim.c_str(), at.c_str()) == 0; }, 0},
        {"a file of another user's",
         [&](const std::string& at) {
             std::ofstream(at) << "theirs\n";
             return as_nobody(at);
         },
         EACCES},
        {"a FIFO of another user's",
         [&](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0 && as_nobody(at); },
         EACCES},
        {"a second name of root's file",
         [&](const std::string& at) { return link(victim.c_str(), at.c_str()) == 0; }, EACCES},
        {"a directory of another user's on the way, as a link",
         [&](const std::string& at) {
             return symlink(dir_.c_str(), at.c_str()) == 0 && as_nobody(at);
         },
         EACCES},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = shared_ + "/planted" + std::to_string(n++);
        ASSERT_TRUE(c.plant(at));
        const std::string path =
            std::string(c.name).find("on the way") != std::string::npos ? at + "/victim" : at;
        EXPECT_EQ(c.error, opened(path));
    }
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("keep\n", text);
    struct stat st;
    EXPECT_NE(0, lstat((dir_ + "/planted").c_str(), &st));
}

TEST_F(AppendFileTest, TheParentDirectoryIsReachedByTheSameRules) {
    const char* name = nullptr;  // points into `path`
    const std::string path = dir_ + "//sub/../log";
    int fd = base::open_parent_directory(path.c_str(), &name);
    EXPECT_LT(fd, 0);  // no "sub"
    ASSERT_EQ(0, mkdir((dir_ + "/sub").c_str(), 0755));
    fd = base::open_parent_directory(path.c_str(), &name);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ("log", name);
    (void)close(fd);
    for (const std::string& bad :
         {std::string(), std::string("/"), dir_ + "/", dir_ + "/.", dir_ + "/.."}) {
        EXPECT_EQ(-1, base::open_parent_directory(bad.c_str(), &name)) << bad;
        EXPECT_EQ(EISDIR, errno) << bad;
    }
}

}  // namespace
