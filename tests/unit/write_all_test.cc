// Writing a buffer whole: through short writes, and with the errno of the write that failed.
#include "base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

TEST(WriteAll, MoreThanAPipeHoldsArrivesWhole) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    std::string text(1 << 20, 'x');
    for (size_t i = 0; i < text.size(); i += 4099) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(0, base::write_all(fds[1], text.data(), text.size()));
    (void)close(fds[1]);
    reader.join();
    (void)close(fds[0]);
    EXPECT_TRUE(received == text) << received.size();
}

TEST(WriteAll, AFailedWriteGivesItsErrno) {
    EXPECT_EQ(EBADF, base::write_all(-1, "x", 1));
    EXPECT_EQ(0, base::write_all(-1, "", 0));
    // A full non-blocking pipe: what fitted is written, then the write that cannot go on fails.
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
    const std::string text(1 << 20, 'x');
    EXPECT_EQ(EAGAIN, base::write_all(fds[1], text.data(), text.size()));
    (void)close(fds[0]);
    (void)close(fds[1]);
}

}  // namespace
