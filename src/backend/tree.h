#pragma once
// The installation tree that holds this back-end, and reading Manifests against it.

#include <optional>
#include <string>

#include "backend/manifest.h"

namespace backend {

class Report;

/// The directory that holds the running program.
std::string tree_top();

/// Checks that a SOURCE is a regular file of the tree; with `open_it`, that it can be read as
/// well (a job that copies the files finds that out as it reads them).
SourceCheck tree_check(const std::string& top, bool open_it = true);

/// Reads the file `rel` of the tree, following no symbolic link; "" when done, else why not.
std::string read_tree_file(const std::string& top, const std::string& rel, std::string& content);

/// Reads and parses a Manifest, reporting every error; nothing when it cannot be read.
std::optional<Manifest> load_manifest(const std::string& path, const SourceCheck& check,
                                      Report& report);

}  // namespace backend
