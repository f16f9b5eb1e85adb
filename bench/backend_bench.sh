#!/bin/sh
# The back-end's cost, never part of the tests: installing, upgrading and removing a product of
# 1,000 and 10,000 small files with installer-cli (the installer's own command line), against
# tar x of the same files (alone, and followed by one sync, which is the goal's reference:
# installer-cli flushes its files too) and cp -a of them, into the same file system in the same
# run; and check_disk_space.sh on the same Manifest. Medians of interleaved rounds; the cost per
# entry at both sizes shows how it grows. Everything runs in the test sandbox's private mount
# namespace (tests/sandbox/enter.sh), so nothing on the machine changes.
#
# The back-end's two ways of flushing are measured side by side: one syncfs per file system on a
# descriptor opened before the writes (its default) and one fsync per file and per directory
# (INSTALLER_CLI_FLUSH=per-file). BENCH_OTHER_CLI=PATH adds the installation by another build of
# installer-cli (an earlier one, say) to the same rounds.
#
# usage: bench/backend_bench.sh BUILD_DIR [ROUNDS]      (as root; default 5 rounds)
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: bench/backend_bench.sh BUILD_DIR [ROUNDS]" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-5}

if [ ! -x "$build/tree/installer-cli" ]; then
    echo "bench/backend_bench.sh: $build/tree/installer-cli is missing: build it first" >&2
    exit 1
fi
# shellcheck disable=SC1091 # read as it stands beside this script
. "$top/bench/in_sandbox.sh"
in_sandbox "$top" bench/backend_bench.sh backend-bench "$@"

work=$BENCH_INSIDE/work
mkdir -p "$work"
log=/var/log/tembrel-frt-agent.log
dest=/usr/share/tembrel-frt-agent

now() {
    date +%s%N
}

# The median of the numbers (nanoseconds) in file $1, in milliseconds.
median_ms() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1e6 }'
}

# Times the shell command $2 into the file $1 (one line per run).
timed() {
    start=$(now)
    sh -c "$2" >/dev/null 2>&1 || {
        echo "bench/backend_bench.sh: failed: $2" >&2
        exit 1
    }
    end=$(now)
    echo $((end - start)) >>"$1"
}

for count in 1000 10000; do
    tree=$work/tree-$count
    rm -rf "$tree"
    mkdir -p "$tree"
    cp -a "$build/tree/installer-cli" "$build/tree/installer" "$tree/"
    if [ -n "${BENCH_OTHER_CLI:-}" ]; then
        cp "$BENCH_OTHER_CLI" "$tree/installer-cli-other"
    fi
    # The product: COUNT files of 200 to 1200 bytes, 100 a directory.
    (
        cd "$tree"
        mkdir -p files
        awk -v count="$count" 'BEGIN {
            print "release 1.0" > "Manifest"
            print "[program]" > "Manifest"
            print "- /usr/share/tembrel-frt-agent 0755" > "Manifest"
            for (d = 0; d < count / 100; d++) {
                printf "- /usr/share/tembrel-frt-agent/d%03d 0755\n", d > "Manifest"
                system("mkdir -p files/d" sprintf("%03d", d))
            }
            line = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01\n"
            for (i = 0; i < count; i++) {
                d = sprintf("d%03d", int(i / 100))
                f = sprintf("files/%s/f%05d", d, i)
                for (l = 0; l < 2 + i % 11; l++) printf "%s", line > f
                close(f)
                printf "%s /usr/share/tembrel-frt-agent/%s/f%05d 0644\n", f, d, i > "Manifest"
            }
        }'
        tar -C files -cf "$work/files-$count.tar" .
    )
    options="--verbose --logfile=$log --progress --define=kversion=bench"
    cli="cd $tree && ./installer-cli $options"
    for job in install install_per_file install_other upgrade remove tar tar_sync cp disk; do
        : >"$work/$job-$count"
    done
    round=0
    while [ "$round" -lt "$rounds" ]; do
        round=$((round + 1))
        # Each job starts with nothing left to write back, as tar x does.
        sync
        timed "$work/install-$count" "$cli -i Manifest"
        sync
        timed "$work/remove-$count" "$cli -e $dest/Manifest"
        sync
        timed "$work/install_per_file-$count" "cd $tree && INSTALLER_CLI_FLUSH=per-file ./installer-cli $options -i Manifest"
        sync
        if [ -n "${BENCH_OTHER_CLI:-}" ]; then
            timed "$work/remove-$count" "$cli -e $dest/Manifest"
            sync
            timed "$work/install_other-$count" "cd $tree && ./installer-cli-other $options -i Manifest"
            sync
        fi
        timed "$work/upgrade-$count" "$cli -e --skip-sections config $dest/Manifest && $cli -i Manifest"
        sync
        timed "$work/remove-$count" "$cli -e $dest/Manifest"
        [ ! -e "$dest" ] || { echo "bench/backend_bench.sh: the removal left $dest" >&2; exit 1; }
        sync
        mkdir -p /usr/share/bench-tar
        timed "$work/tar-$count" "tar -C /usr/share/bench-tar -xf $work/files-$count.tar"
        rm -rf /usr/share/bench-tar
        sync
        mkdir -p /usr/share/bench-tar
        timed "$work/tar_sync-$count" "tar -C /usr/share/bench-tar -xf $work/files-$count.tar && sync"
        rm -rf /usr/share/bench-tar
        sync
        timed "$work/cp-$count" "cp -a $tree/files /usr/share/bench-cp"
        rm -rf /usr/share/bench-cp
        timed "$work/disk-$count" "$tree/installer/check_disk_space.sh"
    done
done

echo "== medians of $rounds interleaved rounds, in ms (per entry in us)"
printf '%-34s %12s %12s\n' "" "1,000 files" "10,000 files"
for job in install install_per_file install_other upgrade remove tar tar_sync cp disk; do
    if [ ! -s "$work/$job-1000" ]; then
        continue
    fi
    case $job in
        install) what="installer-cli -i" ;;
        install_per_file) what="-i, fsync per file" ;;
        install_other) what="-i, BENCH_OTHER_CLI" ;;
        upgrade) what="upgrade (-e --skip-sections, -i)" ;;
        remove) what="installer-cli -e" ;;
        tar) what="tar x" ;;
        tar_sync) what="tar x; sync" ;;
        cp) what="cp -a" ;;
        disk) what="check_disk_space.sh" ;;
    esac
    small=$(median_ms "$work/$job-1000")
    large=$(median_ms "$work/$job-10000")
    awk -v w="$what" -v s="$small" -v l="$large" 'BEGIN {
        printf "%-34s %7s (%4.0f) %7s (%4.0f)\n", w, s, s * 1000 / 1000, l, l * 1000 / 10000 }'
done
for count in 1000 10000; do
    awk -v c="$count" -v i="$(median_ms "$work/install-$count")" \
        -v p="$(median_ms "$work/install_per_file-$count")" \
        -v t="$(median_ms "$work/tar_sync-$count")" -v d="$(median_ms "$work/disk-$count")" 'BEGIN {
        printf "%d files: install / (tar x; sync) = %.2f, fsync per file %.2f (goal <= 1.5); disk check %.0f ms (goal < 1000)\n", c, i / t, p / t, d }'
done
