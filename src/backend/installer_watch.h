#pragma once
// Whether the installer that started this back-end is still there. An upgrade's first run left
// "kept" by a back-end whose installer is gone would leave the host without a usable product
// until someone runs the installer again; so such a run undoes itself instead.

namespace backend {

/// Notes which process to watch: the installer named by TMB_LOCK_HOLDER when it is one of this
/// process's ancestors, otherwise the parent. Call once, at the start.
void watch_installer();

/// Whether the watched process has ended (or is a zombie, or its pid names another process now),
/// or this process has lost its parent. Cheap enough for every step: it looks at most every
/// 50 ms, unless `look_now`.
bool installer_gone(bool look_now = false);

}  // namespace backend
