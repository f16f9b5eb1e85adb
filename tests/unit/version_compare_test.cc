#include "flow/version_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

int release(std::string version) {
    return compare_version(version.data(), tkcMin);
}

int kernel(std::string version) {
    return compare_version(version.data(), tkkernelMin);
}

int kernels(std::string lines) {
    return compare_tkkernel_version(lines.data());
}

struct Case {
    const char* version;
    int sign;
};

TEST(CompareVersion, PlatformReleaseAgainstItsMinimum) {
    const Case cases[] = {
        {"4.0.0.464", 0},
        {"4.0.0-464", 0},
        {"4.0.0.463", -1},
        {"4.0.0.465", 1},
        {"4.1.0.1", 1},  // the second element decides
        {"3.9.9.999", -1},
        {"4.0.0", -1},                  // shorter than the table
        {"4.0.0.464.2", 1},             // longer than the table
        {"..4..0.-0-.464--", 0},        // runs of separators and separators at the ends
        {"beta.0.0.464", -1},           // letters read as 0
        {"4.0.0.464abc", 0},            // reading stops at the first non-digit
        {" +4.0.0. 464", 0},            // strtol takes leading blanks and a sign
        {"4.0.0.-464", 0},              // "-" only separates
        {"04.00.000.0464", 0},          // base 10, not octal
        {"99999999999999999999.0", 1},  // saturates instead of wrapping
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sign, sign(release(c.version))) << c.version;
    }
    EXPECT_EQ(-2, release(""));
    EXPECT_EQ(-2, release(".-.-"));
}

TEST(CompareVersion, KernelAgainstItsMinimumComparesTheTextElementByteWise) {
    const Case cases[] = {
        {"2.6.18.028stab060.1", 0}, {"2.6.18-028stab060.1", 0},  {"2.6.18.028stab053.1", -1},
        {"2.6.18.028stab070.1", 1}, {"2.6.32.042stab044.11", 1}, {"2.6.18.028stab060.0", -1},
        {"2.6.18.028stab060.2", 1}, {"2.6.18.028stab060", -1},   {"2.6.18.028stab060.1.5", 1},
        {"2.6.18.128stab001.1", 1},  // "1..." sorts after "0..."
        {"2.6.18.028stab06.1", -1},  // a prefix sorts before
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sign, sign(kernel(c.version))) << c.version;
    }
}

TEST(CompareVersion, SplitsInPlace) {
    char text[] = "4.0-0.464";
    EXPECT_EQ(0, compare_version(text, tkcMin));
    EXPECT_STREQ("4", text);
}

TEST(CompareTkkernelVersion, FirstLineWithStabThatReachesTheMinimumDecides) {
    const Case cases[] = {
        {"2.6.18.028stab060.1\n", 0},
        {"2.6.18.028stab053.1\n", -1},
        {"2.6.18-194.el5\n", -1},  // no "stab": ignored whatever its version
        {"9.9.9-194.el5\n", -1},
        {"2.6.18.028stab053.1\n2.6.18-194.el5\n2.6.18.028stab070.1\n", 1},
        {"2.6.18.028stab053.1\n\n\n2.6.18.028stab060.1", 0},
        {"2.6.18-028stab060.1\n", 0},  // uname -r
        {"2.6.32-042stab044.11\n", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sign, sign(kernels(c.version))) << c.version;
    }
    EXPECT_EQ(-2, kernels(""));
    EXPECT_EQ(-2, kernels("\n\n"));
    // A line with "stab" but no elements that reach anything.
    EXPECT_EQ(-1, kernels("stab\n"));
}

TEST(MinimumTables, HoldTheMinimumVersions) {
    ASSERT_EQ(_ver_elem::NUMBER, tkcMin[0].type);
    EXPECT_EQ(4, tkcMin[0].number);
    EXPECT_EQ(464, tkcMin[3].number);
    EXPECT_EQ(_ver_elem::END, tkcMin[4].type);
    ASSERT_EQ(_ver_elem::STRING, tkkernelMin[3].type);
    EXPECT_STREQ("028stab060", tkkernelMin[3].string);
    EXPECT_EQ(1, tkkernelMin[4].number);
    EXPECT_EQ(_ver_elem::END, tkkernelMin[5].type);
}

}  // namespace
