#pragma once

/// The check-only mode (--check): as an unattended run would, but without asking, showing or
/// changing anything, checks in this order the back-end, what is installed, SELinux, the disk
/// space, the platform's release and kernels, the conflicting library, the required packages
/// (pm.sh --check) and the medium (the licence file and the back-end's --verify of the tree);
/// with --remove only the back-end and what is installed. Prints one line a check, "ok",
/// "warn" or "fail", the name, a colon and what was found, logs them and keeps them for the
/// result file. Ends the run: 0 when the run would go ahead (warnings allowed), 1 when it
/// would be refused, with the message that run would end with.
[[noreturn]] void run_check();
