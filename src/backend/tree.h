#pragma once
// The installation tree that holds this back-end, and reading Manifests against it.

#include <string>
#include <unordered_map>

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

/// The tree's list of its own files (base/file_list.h), when the tree has one: what -i installs
/// from the tree, the Manifest included, must be as listed there.
class TreeList {
  public:
    /// Reads the list of the tree `top`; the Error when it is there but cannot be read or used.
    Error load(const std::string& top);
    bool present() const { return present_; }
    /// The digest listed for `rel`; nullptr when the list does not name it.
    const std::string* digest(const std::string& rel) const;

  private:
    bool present_ = false;
    std::unordered_map<std::string, std::string> digests_;
};

/// Reads and parses the Manifest `path` into `manifest`, and reports each of its bad lines (a
/// job that goes on without them finds them in manifest.errors). The Error when it cannot be
/// read.
Error load_manifest(const std::string& path, const SourceCheck& check, Manifest& manifest,
                    Report& report);

}  // namespace backend
