#!/bin/sh
# Runs the whole ctest suite of a build (two static checks aside) twice in a row, as many tests
# at once as there are CPUs, while twice as many busy loops as CPUs and a writer of dirty pages
# run beside it: no test may depend on how fast anything runs. Everything it started is stopped
# when it ends, however it ends.
#
# usage: tests/load.sh BUILD_DIR [ROUNDS]     (default: 2 rounds)
set -eu

if [ "$#" -lt 1 ] || [ ! -f "$1/CTestTestfile.cmake" ]; then
    echo "usage: tests/load.sh BUILD_DIR [ROUNDS]" >&2
    exit 64
fi
build=$1
rounds=${2:-2}
cpus=$(nproc 2>/dev/null || echo 2)

# Each background job is a session of its own (setsid runs in the job's process, which leads no
# group, so $! is the new group's id), so that each can be ended whole.
groups=
scratch=
stop() {
    for group in $groups; do
        kill -TERM "-$group" 2>/dev/null || :
    done
    for group in $groups; do
        # A group whose leader has gone may still have members; wait for them to go.
        i=0
        while kill -0 "-$group" 2>/dev/null && [ "$i" -lt 100 ]; do
            # A leader that has ended is a zombie of this shell until it is reaped, and keeps
            # its group alive; reaping one that has ended does not wait.
            if [ "$(cut -d' ' -f3 "/proc/$group/stat" 2>/dev/null)" = Z ]; then
                wait "$group" 2>/dev/null || :
            else
                sleep 0.1
            fi
            i=$((i + 1))
        done
        kill -KILL "-$group" 2>/dev/null || :
    done
    groups=
    if [ -n "$scratch" ]; then
        rm -rf "$scratch"
    fi
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The dirty pages go where the sandboxes are, so that the tests' own flushes meet them.
scratch=$(mktemp -d /tmp/installer-load.XXXXXX)

n=0
while [ "$n" -lt $((2 * cpus)) ]; do
    setsid sh -c 'while :; do :; done' &
    groups="$groups $!"
    n=$((n + 1))
done
# 128 MiB rewritten again and again, never synced: the kernel writes it back by itself, and
# each flush of that file system meets it (enough to be felt, little enough that a flush of
# the whole file system stays a matter of seconds).
# shellcheck disable=SC2016 # expanded by the inner shell
setsid sh -c 'while :; do dd if=/dev/zero of="$1/dirty" bs=1M count=128 conv=notrunc 2>/dev/null; done' \
    sh "$scratch" &
groups="$groups $!"

echo "== $rounds rounds of ctest -j $cpus beside $((2 * cpus)) busy loops and a writer of dirty pages"
round=1
while [ "$round" -le "$rounds" ]; do
    echo "== round $round of $rounds"
    start=$(date +%s)
    # All but clang-tidy and the reproducible-release check: they read the sources or build
    # them twice and run nothing of the product, so load cannot change what they find, and
    # under it they alone would take as long as the rest of the round.
    setsid ctest --test-dir "$build" --output-on-failure -j "$cpus" \
        -E '^(clang_tidy|dist_reproducible)$' &
    tests=$!
    groups="$groups $tests"
    status=0
    wait "$tests" || status=$?
    echo "== round $round: $(($(date +%s) - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "$status" != 0 ]; then
        echo "== round $round failed under load" >&2
        exit 1
    fi
    round=$((round + 1))
done
echo "== every test passed under load, $rounds times"
