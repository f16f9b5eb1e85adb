#pragma once

#include <cstddef>

/// 1 when the SELinux script exits 0, else 0.
int check_selinux();

/// 0 enough space, 1 not enough (`msg` filled, at most buf_size - 1 bytes), -1 undecided.
int check_disk_space(char* msg, size_t buf_size);

/// 1 when the conflicting 64-bit library is installed.
int check_tknbdmig64();
