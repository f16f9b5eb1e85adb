#pragma once

/// The whole installer run: the exit status, 0 after a complete run. Every end of the run
/// comes back here (end_the_run), so that main alone ends the process.
int installer_main(int argc, char** argv);
