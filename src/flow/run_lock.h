#pragma once

/// The lock that lets one run at a time change the host; the back-end takes the same one.
extern const char* run_lock_path;

/// Takes the run lock for the rest of the process (its descriptor is close-on-exec, so no
/// child holds it), writes this process's id in it and exports TMB_LOCK_HOLDER with that id
/// for the children; makes the lock's directory when it is missing. Ends the run through Error
/// with 1 when another process holds the lock (naming it), and when the lock cannot be used at
/// all: without it nothing keeps a second run out.
void take_run_lock();
