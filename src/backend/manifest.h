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
    std::optional<std::string> release;
    std::vector<Entry> entries;       ///< the good lines, in order
    std::vector<std::string> errors;  ///< one text per bad line: "NAME, line N: what"
};

/// Says what is wrong with a SOURCE of the tree, or nothing when it is a file that can be read.
using SourceCheck = std::function<std::string(const std::string& source)>;

/// Parses a Manifest's text; `name` is how the errors name it. Without `check`, sources are
/// only checked for their form (a removal needs no tree).
Manifest parse_manifest(std::string_view text, const std::string& name, const SourceCheck& check);

/// Words of a line as the shell splits them: on blanks, tabs and line ends.
std::vector<std::string_view> split_words(std::string_view line);

/// Whether `destination` is well formed (absolute, no "." or ".." steps, no doubled or
/// trailing "/"); the text of the error otherwise.
std::string destination_error(const std::string& destination);
std::string source_error(const std::string& source);

}  // namespace backend
