#pragma once
// The fixed places on the host that both programs know: the installer reads what the back-end
// keeps there.

namespace base {

/// The installed product's record: a copy of the Manifest it was installed from. Its presence
/// marks the product as installed.
inline constexpr const char* kMarker = "/usr/share/tembrel-frt-agent/Manifest";

/// The back-end's own state: the journal of an unfinished job, the shipped configuration. (Its
/// lock is with the run lock: base/lock_file.h.)
inline constexpr const char* kStateDir = "/var/lib/tembrel-frt-agent";

/// The journal's name in the state directory.
inline constexpr const char* kJournalName = "journal";

}  // namespace base
