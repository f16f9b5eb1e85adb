#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// How much of a Manifest is read to find its release line, which stands above every section,
/// right after the header comment.
inline constexpr size_t kReleaseScanBytes = 65536;

/// The VERSION of the line "release VERSION" (two words) in `text`, looked for above the first
/// "[section]" line; empty when there is none. Lines of another shape are passed over: judging
/// them is the back-end's --verify.
std::string_view manifest_release(std::string_view text);

/// What a Manifest file says about its release.
struct ManifestRelease {
    bool readable = false;  ///< the file could be opened and read
    std::string release;    ///< empty when it names none (markers of older releases)
};

/// Reads the first kReleaseScanBytes of the Manifest at `path` and finds its release.
ManifestRelease read_manifest_release(const char* path);
