#!/bin/sh
# Tells whether the file systems that the product's files go to have room for them.
# Exit 0: enough space. Exit 2: not enough, with one line naming the file system and its free
# and needed space. Exit 1: it cannot tell (the manifest or the free space cannot be read).
#
# Each file system needs the size of the files that the tree's Manifest puts on it, and a
# reserve for what the agent writes while it runs.
set -u

reserve_kib=16384
here=$(cd "$(dirname "$0")" && pwd -P)
top=${here%/*}

if ! entries=$("$top/installer-cli" --list "$top/Manifest"); then
    echo "Cannot tell the disk space needed: $entries"
    exit 1
fi

# One line per file: the mount point of its destination, the free KiB there, its size in KiB.
usage=$(
    printf '%s\n' "$entries" | while read -r _ source destination _; do
        if [ "$source" = - ]; then
            continue
        fi
        directory=${destination%/*}
        while [ -n "$directory" ] && [ ! -d "$directory" ]; do
            directory=${directory%/*}
        done
        # df -P: "filesystem blocks used available capacity mount-point" on the second line.
        free=$(df -P -k "${directory:-/}" 2>/dev/null | awk 'NR == 2 { m = $6; for (i = 7; i <= NF; i++) m = m " " $i; print $4 "\t" m }')
        if [ -z "$free" ]; then
            echo "unknown	${directory:-/}"
            exit 0
        fi
        bytes=$(wc -c <"$top/$source")
        printf '%s\t%s\n' "$free" "$(((bytes + 1023) / 1024 + 4))"
    done
)
unknown=$(printf '%s\n' "$usage" | awk -F '\t' '$1 == "unknown" { print $2; exit }')
if [ -n "$unknown" ]; then
    echo "Cannot tell the free space of the file system that holds $unknown"
    exit 1
fi

# The installation record goes to /usr/share/tembrel-frt-agent as well; a few KiB are
# within the reserve.
printf '%s\n' "$usage" | awk -F '\t' -v reserve="$reserve_kib" '
    NF == 3 { free[$2] = $1; need[$2] += $3 }
    END {
        for (m in need) {
            if (free[m] < need[m] + reserve) {
                printf "Not enough disk space on %s: %.1f MiB free, %.1f MiB needed.\n", \
                    m, free[m] / 1024, (need[m] + reserve) / 1024
                exit 2
            }
        }
    }'
