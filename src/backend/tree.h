#pragma once
// The installation tree that holds this back-end, and reading Manifests against it.

#include <string>

#include "backend/error.h"
#include "backend/manifest.h"

namespace backend {

class Report;

/// The directory that holds the running program.
std::string tree_top();

/// Checks that a SOURCE is a regular file of the tree; with `open_it`, that it can be read as
/// well (a job that copies the files finds that out as it reads them).
SourceCheck tree_check(const std::string& top, bool open_it = true);

/// Reads the file `rel` of the tree, following no symbolic link; "" when done, else why not.
Error read_tree_file(const std::string& top, const std::string& rel, std::string& content);

/// Reads and parses the Manifest `path` into `manifest`, and reports each of its bad lines (a
/// job that goes on without them finds them in manifest.errors). The Error when it cannot be
/// read.
Error load_manifest(const std::string& path, const SourceCheck& check, Manifest& manifest,
                    Report& report);

}  // namespace backend
