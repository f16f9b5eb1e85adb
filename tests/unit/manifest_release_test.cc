// The release a Manifest names: the line "release VERSION" above its sections.
#include "common/manifest_release.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "scratch_dir.h"

namespace {

TEST(ManifestRelease, TheTwoWordLineAboveTheSections) {
    const std::pair<std::string, std::string> cases[] = {
        {"# header\nrelease 6.9.1\n\n[program]\n- /x 0755\n", "6.9.1"},
        {"release 6.9.1", "6.9.1"},                          // no final line end
        {"  release\t6.10.0-rc1  \r\n[a]\n", "6.10.0-rc1"},  // blanks, tabs, CR
        {"# release 1\nrelease 2\n", "2"},                   // a comment names nothing
        {"release\nrelease 1 2\nrelease 3\n", "3"},          // malformed lines passed over
        {"releases 1\nrelease 4\n", "4"},
        {"[program]\nrelease 5\n", ""},  // below the first section
        {"  [docs]\nrelease 5\n", ""},
        {"# header only\n", ""},
        {"", ""},
        {"release 7\nrelease 8\n", "7"},  // the first one
    };
    for (const auto& [text, release] : cases) {
        EXPECT_EQ(release, manifest_release(text)) << text;
    }
}

class ManifestFileTest : public ScratchDirTest {
  protected:
    std::string write(const std::string& text) {
        const std::string path = dir_ + "/Manifest";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
};

TEST_F(ManifestFileTest, AMissingFileIsNotReadableAndOneWithoutTheLineNamesNone) {
    ManifestRelease missing = read_manifest_release((dir_ + "/none").c_str());
    EXPECT_FALSE(missing.readable);
    ManifestRelease old = read_manifest_release(write("installed\n").c_str());
    EXPECT_TRUE(old.readable);
    EXPECT_EQ("", old.release);
    ManifestRelease named = read_manifest_release(write("release 6.9.2\n[x]\n").c_str());
    EXPECT_TRUE(named.readable);
    EXPECT_EQ("6.9.2", named.release);
}

// Only the head of the file is read; a line cut by that limit is not taken for a whole one.
TEST_F(ManifestFileTest, ALineCutAtTheReadLimitNamesNothing) {
    std::string padding = "#" + std::string(kReleaseScanBytes - 2 - 11, 'x') + "\n";
    // "release 6.9.2" straddles the limit: "release 6.9" is within it, and is not the release.
    const std::string path = write(padding + "release 6.9.2\n");
    EXPECT_EQ("", read_manifest_release(path.c_str()).release);
    // Within the limit it is found.
    const std::string inside = write("release 6.9.2\n" + padding);
    EXPECT_EQ("6.9.2", read_manifest_release(inside.c_str()).release);
}

}  // namespace
