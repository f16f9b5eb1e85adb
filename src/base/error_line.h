#pragma once
// How the back-end begins each line that says why it failed; the installer looks for it in what
// the back-end printed.

namespace base {

inline constexpr char kBackendErrorPrefix[] = "installer-cli: error: ";

}  // namespace base
