#!/bin/sh
# Tells whether the file systems that the product's files go to have room for them.
# Exit 0: enough space. Exit 2: not enough, with one line naming the file system and its free
# and needed space. Exit 1: it cannot tell (the manifest, the files or the free space cannot be
# read, or the manifest names no file).
#
# Each file system needs the size of the files that the tree's Manifest puts on it, and a
# reserve for what the agent writes while it runs. The back-end sums the sizes, one line per
# file system: "FREE_KIB NEED_KIB MOUNT_POINT".
set -u

reserve_kib=16384
here=$(cd "$(dirname "$0")" && pwd -P) || {
    echo "Cannot tell the disk space needed: the installation tree cannot be found"
    exit 1
}
top=${here%/*}

if ! usage=$("$top/installer-cli" --disk-space "$top/Manifest" 2>&1); then
    echo "Cannot tell the disk space needed: $usage"
    exit 1
fi

printf '%s\n' "$usage" | awk -v reserve="$reserve_kib" '
    NF == 0 { next }
    NF < 3 || $1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/ { bad = $0; exit }
    {
        systems++
        m = $3
        for (i = 4; i <= NF; i++) m = m " " $i
        if (short == "" && $1 < $2 + reserve) {
            short = sprintf("Not enough disk space on %s: %.1f MiB free, %.1f MiB needed.", \
                m, $1 / 1024, ($2 + reserve) / 1024)
        }
    }
    END {
        if (bad != "") {
            print "Cannot tell the disk space needed: unexpected answer from installer-cli: " bad
            exit 1
        }
        if (systems == 0) {
            print "Cannot tell the disk space needed: the manifest names no file"
            exit 1
        }
        if (short != "") {
            print short
            exit 2
        }
    }'
