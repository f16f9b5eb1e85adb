#pragma once
// Shared by the unit tests that work with files: a directory of the test's own, and the whole
// of a file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

/// The whole of the file `path`; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Base of the tests that need a directory of their own, made afresh for each test and removed
/// with all it holds after it. A SetUp of its own calls this one first and returns on a fatal
/// failure.
class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/unit-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code error;
            (void)std::filesystem::remove_all(dir_, error);
        }
    }

    std::string dir_;
};
