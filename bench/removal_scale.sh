#!/bin/sh
# How the cost of a removal, and of finishing one that was killed after its commit, grows with
# the product; never part of the tests. For products of 10^4, 10^5 and 10^6 entries, half of
# them directories that each hold one empty file (directories are what a removal checks against
# its journal), it times in the same rounds, interleaved:
#   - installer-cli -e of the installed product;
#   - installer-cli --recover of a removal stopped right after its commit record and killed
#     there (the test build, tools/installer-cli-crashpoints, with INSTALLER_CLI_CRASH_STOP):
#     every file still aside, so the recovery removes them all;
#   - rm -rf of the same files and directories unpacked by tar beforehand: the fastest honest
#     way to remove them, and the reference;
# on the same file system (a tmpfs on /usr/share in the test sandbox's private mount namespace,
# tests/sandbox/enter.sh, so nothing on the machine changes). Installing is not timed. It
# prints the medians and the cost per entry at each size: a flat cost per entry is linear
# growth. BENCH_OTHER_CLI=PATH adds the removal by another build of installer-cli (an earlier
# one, say) for the sizes up to BENCH_OTHER_MAX entries (default 100000).
#
# usage: bench/removal_scale.sh BUILD_DIR [ROUNDS [SIZES]]
#        (as root; a build with the tests; default 3 rounds, sizes "10000 100000 1000000")
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: bench/removal_scale.sh BUILD_DIR [ROUNDS [SIZES]]" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-3}
sizes=${3:-10000 100000 1000000}
cli=$build/tree/installer-cli
stopping=$build/tools/installer-cli-crashpoints

for program in "$cli" "$stopping"; do
    if [ ! -x "$program" ]; then
        echo "bench/removal_scale.sh: $program is missing: build it first" >&2
        exit 1
    fi
done
# shellcheck disable=SC1091 # read as it stands beside this script
. "$top/bench/in_sandbox.sh"
in_sandbox "$top" bench/removal_scale.sh removal-scale "$@"

work=$BENCH_INSIDE/work
mkdir -p "$work"
# The product on a tmpfs of the namespace's own: what is measured is the work per entry, not
# the disk's.
mount -t tmpfs -o mode=0755,size=8g tmpfs /usr/share
marker=/usr/share/tembrel-frt-agent/Manifest
other_max=${BENCH_OTHER_MAX:-100000}

fail() {
    echo "bench/removal_scale.sh: $*" >&2
    exit 1
}

# Runs the shell command $2 and appends how long it took (ns) to the file $1.
time_into() {
    t0=$(date +%s%N)
    sh -c "$2" >/dev/null 2>&1 || fail "failed: $2"
    t1=$(date +%s%N)
    echo $((t1 - t0)) >>"$1"
}

# The median of the file $1 (ns), in ms.
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        printf "%.0f", ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e6 }'
}

jobs="remove recover rm other"
for n in $sizes; do
    tree=$work/tree-$n
    mkdir -p "$tree"
    cp "$cli" "$tree/installer-cli"
    cp "$stopping" "$tree/installer-cli-stopping"
    if [ -n "${BENCH_OTHER_CLI:-}" ]; then
        cp "$BENCH_OTHER_CLI" "$tree/installer-cli-other"
    fi
    : >"$tree/empty"
    awk -v n="$n" 'BEGIN {
        print "release 1.0\n[program]\n- /usr/share/tembrel-frt-agent 0755"
        for (i = 0; i < n / 2 - 1; i++) {
            printf "- /usr/share/tembrel-frt-agent/d%07d 0755\n", i
            printf "empty /usr/share/tembrel-frt-agent/d%07d/f 0644\n", i
        }
    }' >"$tree/Manifest"
    mkdir -p "$work/layout-$n"
    (cd "$work/layout-$n" &&
        awk -v n="$n" 'BEGIN { for (i = 0; i < n / 2 - 1; i++) printf "d%07d\n", i }' |
        xargs mkdir &&
        awk -v n="$n" 'BEGIN { for (i = 0; i < n / 2 - 1; i++) printf "d%07d/f\n", i }' |
        xargs touch && tar -cf "$work/layout-$n.tar" .)
    rm -rf "$work/layout-$n"
    for job in $jobs; do
        : >"$work/$job-$n"
    done
    round=0
    while [ "$round" -lt "$rounds" ]; do
        round=$((round + 1))
        (cd "$tree" && ./installer-cli -i Manifest >/dev/null) || fail "installing $n entries"
        sync
        time_into "$work/remove-$n" "cd $tree && ./installer-cli -e $marker"
        [ ! -e "$marker" ] || fail "the removal left $marker"

        (cd "$tree" && ./installer-cli -i Manifest >/dev/null) || fail "installing $n entries"
        (cd "$tree" && INSTALLER_CLI_CRASH_STOP=committed ./installer-cli-stopping -e "$marker" \
            >/dev/null) &
        pid=$!
        until grep -q '^State:.*stopped' "/proc/$pid/status" 2>/dev/null; do
            kill -0 "$pid" 2>/dev/null || fail "the removal did not stop after its commit"
            sleep 0.05
        done
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null || :
        sync
        time_into "$work/recover-$n" "cd $tree && ./installer-cli --recover"
        [ ! -e "$marker" ] || fail "the recovery left $marker"

        mkdir /usr/share/removal-scale
        tar -C /usr/share/removal-scale -xf "$work/layout-$n.tar"
        sync
        time_into "$work/rm-$n" "rm -rf /usr/share/removal-scale"

        if [ -n "${BENCH_OTHER_CLI:-}" ] && [ "$n" -le "$other_max" ]; then
            (cd "$tree" && ./installer-cli -i Manifest >/dev/null) || fail "installing $n entries"
            sync
            time_into "$work/other-$n" "cd $tree && ./installer-cli-other -e $marker"
        fi
    done
done

echo "== medians of $rounds interleaved rounds: ms (us per entry)"
printf '%-30s' ""
for n in $sizes; do
    printf '%22s' "$n entries"
done
echo
for job in $jobs; do
    case $job in
        remove) what="installer-cli -e" ;;
        recover) what="--recover, killed at commit" ;;
        rm) what="rm -rf (reference)" ;;
        other) what="-e, BENCH_OTHER_CLI" ;;
    esac
    line=$(printf '%-30s' "$what")
    any=
    for n in $sizes; do
        if [ -s "$work/$job-$n" ]; then
            any=1
            line=$line$(awk -v m="$(median "$work/$job-$n")" -v n="$n" 'BEGIN {
                printf "%13d (%6.1f)", m, m * 1000 / n }')
        else
            line=$line$(printf '%22s' "-")
        fi
    done
    [ -z "$any" ] || echo "$line"
done
for n in $sizes; do
    awk -v n="$n" -v e="$(median "$work/remove-$n")" -v r="$(median "$work/recover-$n")" \
        -v x="$(median "$work/rm-$n")" 'BEGIN {
        printf "%d entries: -e / rm -rf = %.2f, --recover / rm -rf = %.2f\n", n, e / x, r / x }'
done
