#pragma once
// A release tree's list of its files, share/release/files.sha256: "HEX  ./PATH" lines
// (sha256sum's format), sorted bytewise, each path once. The installer checks a signed tree
// against it; the back-end checks what it installs from a tree that has one.

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace base {

/// Where the list lies, relative to the tree's top.
inline constexpr const char* kFileListPath = "share/release/files.sha256";

/// The length of a SHA-256 in hex.
inline constexpr size_t kSha256HexLength = 64;

struct ListedFile {
    std::string digest;  ///< lower-case hex
    std::string path;    ///< relative to the top, without "./"
};

/// The list's lines, or the Error of the first line that is not one: its line() (from 1), and
/// why() "line N is not \"SHA-256  ./PATH\"".
Result<std::vector<ListedFile>> parse_file_list(const std::string& list);

}  // namespace base
