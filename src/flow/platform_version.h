#pragma once

/// Asks rpm and uname for the platform release and kernels: 0 good, 1 no platform, 2 release
/// too old, 3 no installed kernel good enough, 4 running kernel too old.
int check_tkc_version();

/// The first half of check_tkc_version, the platform's release: 0 good, 1 no platform, 2 too
/// old. *foreign is set when the release file belongs to another distribution, which leaves
/// nothing more to check (0).
int check_tkc_release(bool* foreign);

/// The second half, the kernels: 0 good, 3 no installed kernel good enough, 1 the running
/// kernel cannot be told, 4 the running kernel too old.
int check_tkc_kernels();
