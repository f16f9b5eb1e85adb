#pragma once
// The Manifest: which files of the installation tree go where, in named sections, and the
// release it names. The format is described at the top of the tree's Manifest.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

struct Entry {
    std::string section;
    std::string source;  ///< relative to the tree's top; "-" for a directory
    std::string destination;
    unsigned mode = 0;

    bool is_directory() const { return source == "-"; }
};

struct Manifest {
    std::string text;  ///< as read (set by load_manifest)
    std::optional<std::string> release;
    std::vector<Entry> entries;       ///< the good lines, in order
    std::vector<std::string> errors;  ///< one text per bad line: "NAME, line N: what"
    size_t more_errors = 0;           ///< bad lines beyond kMaxReportedErrors, not described

    bool has_errors() const { return !errors.empty(); }
};

/// The longest line a Manifest may have, without its line end.
inline constexpr size_t kMaxManifestLine = 4096;
/// Bad lines described one by one; the rest are counted.
inline constexpr size_t kMaxReportedErrors = 100;

/// Says what is wrong with a SOURCE of the tree, or nothing when it is a file that can be read.
using SourceCheck = std::function<std::string(const std::string& source)>;

/// Parses a Manifest's text; `name` is how the errors name it. Without `check`, sources are
/// only checked for their form (a removal needs no tree). A line may end in CR LF. A line with
/// a NUL or another control character but the tab, or longer than kMaxManifestLine, is bad.
Manifest parse_manifest(std::string_view text, const std::string& name, const SourceCheck& check);

/// Words of a line, as the grammar splits them (base/manifest_grammar.h).
std::vector<std::string_view> split_words(std::string_view line);

/// Whether `destination` is well formed (absolute, no "." or ".." steps, no doubled or
/// trailing "/"); the text of the error otherwise.
std::string destination_error(const std::string& destination);
std::string source_error(const std::string& source);

}  // namespace backend
