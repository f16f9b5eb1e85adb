#pragma once
// The fixed places on the host that the back-end writes or reads.

#include <string>

#include "base/host_paths.h"

namespace backend {

using base::kMarker;
using base::kStateDir;

inline const std::string kJournal = std::string(kStateDir) + "/" + base::kJournalName;
inline const std::string kJournalNew = kJournal + ".new";
inline const std::string kShippedConfig = std::string(kStateDir) + "/shipped-config";

/// Names the back-end gives its own files beside a destination; anything else so named is
/// left over from an interrupted run and is swept.
inline constexpr const char* kOwnPrefix = ".installer-cli.";

}  // namespace backend
