#pragma once
// The parts of a path, as both programs split them.

#include <string>

namespace base {

/// The directory part of a path: "." for a bare name, "/" for one at the top.
std::string dir_of(const std::string& path);
/// Its last part.
std::string base_of(const std::string& path);

}  // namespace base
