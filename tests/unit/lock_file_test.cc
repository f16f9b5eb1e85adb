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
    base::OpenedLock first = base::open_lock(dir_, base::kRunLockName);
    base::OpenedLock second = base::open_lock(dir_, base::kRunLockName);
    ASSERT_EQ(base::LockProblem::kNone, first.problem);
    ASSERT_EQ(base::LockProblem::kNone, second.problem);

    const base::Result<bool> taken = base::try_lock(first.fd.get());
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
    ASSERT_FALSE(base::write_lock_holder(first.fd.get()));
    EXPECT_EQ(static_cast<long>(getpid()), base::read_lock_holder(second.fd.get(), 0));

    const base::Result<bool> busy = base::try_lock(second.fd.get());
    ASSERT_TRUE(busy) << busy.error().why();
    EXPECT_FALSE(*busy);

    const base::Result<bool> bad = base::try_lock(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(EBADF, bad.error().code());
    EXPECT_EQ(EBADF, base::write_lock_holder(-1).code());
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
