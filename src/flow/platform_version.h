#pragma once

/// Asks rpm and uname for the platform release and kernels: 0 good, 1 no platform, 2 release
/// too old, 3 no installed kernel good enough, 4 running kernel too old.
int check_tkc_version();
