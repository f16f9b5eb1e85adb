// Taking a lock tells a lock another holds from a call that failed; the holder's id goes in the
// lock; /proc answers for a live process and refuses a missing one.
#include "base/lock_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/process_info.h"
#include "scratch_dir.h"

namespace {

using LockFileTest = ScratchDirTest;

TEST_F(LockFileTest, TakenOnceThenBusyAndBadDescriptorIsAnError) {
    base::Result<UniqueFd> first = base::open_lock(dir_, base::kRunLockName);
    base::Result<UniqueFd> second = base::open_lock(dir_, base::kRunLockName);
    ASSERT_TRUE(first) << first.error().why();
    ASSERT_TRUE(second) << second.error().why();

    const base::Result<bool> taken = base::try_lock(first->get());
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
    ASSERT_FALSE(base::write_lock_holder(first->get()));
    EXPECT_EQ(static_cast<long>(getpid()), base::read_lock_holder(second->get(), 0));

    const base::Result<bool> busy = base::try_lock(second->get());
    ASSERT_TRUE(busy) << busy.error().why();
    EXPECT_FALSE(*busy);

    const base::Result<bool> bad = base::try_lock(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(EBADF, bad.error().code());
    EXPECT_EQ(EBADF, base::write_lock_holder(-1).code());
}

// The Error names what was wrong, so that each program can word it: a call's errno, or the
// directory or file that is not root's.
TEST_F(LockFileTest, ALockThatCannotBeOpenedSaysWhy) {
    const std::string lock = base::lock_path(dir_, base::kRunLockName);
    const base::Result<UniqueFd> missing = base::open_lock(dir_ + "/none", base::kRunLockName);
    ASSERT_FALSE(missing);
    EXPECT_EQ(ENOENT, missing.error().code());
    EXPECT_EQ("cannot open the lock " + dir_ +
                  "/none/run/tembrel-frt-agent/run.lock: No such "
                  "file or directory",
              missing.error().why());

    ASSERT_TRUE(base::open_lock(dir_, base::kRunLockName));
    ASSERT_EQ(0, link(lock.c_str(), (lock + ".2").c_str()));
    const base::Result<UniqueFd> linked = base::open_lock(dir_, base::kRunLockName);
    ASSERT_FALSE(linked);
    EXPECT_EQ(0, linked.error().code());
    EXPECT_EQ(lock, linked.error().what());
    EXPECT_EQ("the lock " + lock + " is not a regular file of root's", linked.error().why());

    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a directory of another user's";
    }
    const std::string dir = base::lock_directory(dir_);
    ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
    const base::Result<UniqueFd> foreign = base::open_lock(dir_, base::kRunLockName);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(0, foreign.error().code());
    EXPECT_EQ(dir, foreign.error().what());
    EXPECT_EQ("the lock's directory " + dir + " is not root's", foreign.error().why());
}

TEST(ProcessInfoTest, ReadsThisProcessAndRefusesANonexistentOne) {
    const base::Result<base::ProcessInfo> self = base::process_info(getpid());
    ASSERT_TRUE(self) << self.error().why();
    EXPECT_EQ(static_cast<long>(getppid()), self->parent);
    EXPECT_NE(0ULL, self->start);

    // Pids stay below pid_max: none is that one.
    long pid_max = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    ASSERT_GT(pid_max, 0);
    const base::Result<base::ProcessInfo> gone = base::process_info(pid_max);
    ASSERT_FALSE(gone);
    EXPECT_EQ(ENOENT, gone.error().code());
}

}  // namespace
