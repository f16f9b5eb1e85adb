#pragma once
// The fixed places on the host that the back-end writes or reads.

namespace backend {

/// The installed product's record: a copy of the Manifest it was installed from.
inline constexpr const char* kMarker = "/usr/share/tembrel-frt-agent/Manifest";

/// The back-end's own state: the journal of an open job, the shipped configuration. (Its lock is
/// with the run lock: base/lock_file.h.)
inline constexpr const char* kStateDir = "/var/lib/tembrel-frt-agent";
inline constexpr const char* kJournal = "/var/lib/tembrel-frt-agent/journal";
inline constexpr const char* kJournalNew = "/var/lib/tembrel-frt-agent/journal.new";
inline constexpr const char* kShippedConfig = "/var/lib/tembrel-frt-agent/shipped-config";

/// Names the back-end gives its own files beside a destination; anything else so named is
/// left over from an interrupted run and is swept.
inline constexpr const char* kOwnPrefix = ".installer-cli.";

}  // namespace backend
