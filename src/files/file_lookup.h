#pragma once

#include <optional>
#include <string>

/// Finds `name` by walking up from `path` (regular files only), then at the mount point of the
/// file system that holds `path` (any kind of entry). Nothing is normalised.
std::optional<std::string> get_filename(const char* path, const char* name);

/// The first regular file `name` in the directories of `start`, walking up. The text after
/// the last '/' of `start` is never searched; a start without '/' finds nothing.
std::optional<std::string> find_file_up(const char* start, const char* name);

/// The mount point of the file system that holds `path`, by comparing device numbers, or
/// nothing when the walk reaches the root's file system or runs out of '/'.
std::optional<std::string> get_cd_mpoint(const char* path);

/// 0 when `path` names an existing regular file (links followed), 1 otherwise. When the status
/// query fails, errno is the query's.
int check_file(const char* path);
