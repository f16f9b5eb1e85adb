// The one error shape: an Error keeps the errno and what failed beside the sentence, so that a
// caller can word the failure itself; a Result holds its value or that Error, never both.
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"

namespace {

using base::Error;
using base::Result;

Result<std::string> parity(int n) {
    if (n < 0) {
        return Error::from_errno("parity of " + std::to_string(n), EDOM);
    }
    return std::string(n % 2 == 0 ? "even" : "odd");
}

TEST(Error, KeepsWhatFailedAndTheErrnoBesideTheSentence) {
    EXPECT_FALSE(Error());
    EXPECT_FALSE(Error::because(""));
    const Error plain = Error::because("the list is not sorted");
    EXPECT_TRUE(plain);
    EXPECT_EQ(0, plain.code());
    errno = ENOENT;
    const Error failed = Error::from_errno("cannot open ./Manifest");
    EXPECT_EQ("cannot open ./Manifest: No such file or directory", failed.why());
    EXPECT_EQ("cannot open ./Manifest", failed.what());
    EXPECT_EQ(ENOENT, failed.code());
}

TEST(Result, HoldsTheValueOrTheError) {
    const Result<std::string> value = parity(3);
    ASSERT_TRUE(value);
    EXPECT_EQ("odd", *value);
    EXPECT_FALSE(value.error());

    const Result<std::string> error = parity(-1);
    ASSERT_FALSE(error);
    EXPECT_EQ(EDOM, error.error().code());
    EXPECT_EQ("parity of -1", error.error().what());

    // A move-only value, as a descriptor.
    Result<UniqueFd> fd = UniqueFd(dup(0));
    ASSERT_TRUE(fd);
    EXPECT_TRUE(fd->valid());
    EXPECT_EQ(0, fd->close());
    EXPECT_FALSE(fd->valid());
}

}  // namespace
