#!/bin/sh
# The back-end's cost, never part of the tests: installing, upgrading and removing a product of
# 1,000, 10,000 and 100,000 small files with installer-cli (the installer's own command line)
# on ext4 on a loop file, against the fastest honest references on the same file system in the
# same rounds: tar x followed by sync -f (installer-cli flushes its files too), tar x over the
# files it unpacked and rm -rf of them, each followed by sync -f; cp -a, and
# check_disk_space.sh on the same Manifest. Then the installation and tar x; sync -f again while
# a neighbour writes 3 GB to the same file system without syncing, and the peak memory of each
# installation. Medians of interleaved rounds; the cost per file at each size shows how it
# grows. Everything runs in the test sandbox's private mount namespace (bench/in_sandbox.sh),
# on a loop device of its own, detached at the end, so nothing on the machine changes.
#
# The loop device uses direct I/O: buffered, a flush of it would write back its backing file's
# cache, a volatile cache of any size, which no disk has.
#
# Side by side in the same rounds: the back-end's flush as it is (each file's write-back
# started as it is written and waited for on its own descriptor while the host has many dirty
# pages, one syncfs while it has few, then the directory changed last flushed) and one syncfs
# per file system (INSTALLER_CLI_FLUSH=syncfs); BENCH_OTHER_CLI=PATH adds
# another build of installer-cli (an earlier one, say) to every job. BENCH_BUSY=N runs N busy
# loops throughout, to compare the two under a load of the CPUs.
#
# usage: bench/backend_bench.sh BUILD_DIR [ROUNDS]      (as root; default 3 rounds)
#   BENCH_COUNTS="1000 10000 100000"   the sizes; BENCH_NEIGHBOUR_MB=3072   the neighbour
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: bench/backend_bench.sh BUILD_DIR [ROUNDS]" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-3}
counts=${BENCH_COUNTS:-1000 10000 100000}
neighbour_mb=${BENCH_NEIGHBOUR_MB:-3072}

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
busy=""

# The image: the neighbour, the largest product three times over and its tar.
truncate -s $((neighbour_mb + 6144))M "$BENCH_INSIDE/ext4.img"
mkfs.ext4 -q -F -E nodiscard "$BENCH_INSIDE/ext4.img"
loop=$(losetup --find --show --direct-io=on "$BENCH_INSIDE/ext4.img")
cleanup() {
    for pid in $busy; do
        kill "$pid" 2>/dev/null || :
    done
    umount /var/lib/tembrel-frt-agent 2>/dev/null || :
    umount /usr/share 2>/dev/null || :
    losetup -d "$loop"
}
trap cleanup EXIT
# /usr/share, and the back-end's state beside it, on the loop device.
mount "$loop" /usr/share
mkdir -p /usr/share/.state /var/lib/tembrel-frt-agent
mount --bind /usr/share/.state /var/lib/tembrel-frt-agent

i=0
while [ "$i" -lt "${BENCH_BUSY:-0}" ]; do
    sh -c 'while :; do :; done' &
    busy="$busy $!"
    i=$((i + 1))
done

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

# Each job starts with nothing of the file system's left to write back, as tar x does.
settle() {
    sync -f /usr/share
}

# The programs to compare: ours, ours with syncfs, and the other build.
variants="ours syncfs"
if [ -n "${BENCH_OTHER_CLI:-}" ]; then
    variants="$variants other"
fi

for count in $counts; do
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
                printf "- /usr/share/tembrel-frt-agent/d%04d 0755\n", d > "Manifest"
                system("mkdir -p files/d" sprintf("%04d", d))
            }
            line = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01\n"
            for (i = 0; i < count; i++) {
                d = sprintf("d%04d", int(i / 100))
                f = sprintf("files/%s/f%06d", d, i)
                for (l = 0; l < 2 + i % 11; l++) printf "%s", line > f
                close(f)
                printf "%s /usr/share/tembrel-frt-agent/%s/f%06d 0644\n", f, d, i > "Manifest"
            }
        }'
        tar -C files -cf "$work/files-$count.tar" .
    )
    options="--verbose --logfile=$log --progress --define=kversion=bench"
    # The command line of variant $1.
    cli() {
        case $1 in
            ours) echo "cd $tree && ./installer-cli $options" ;;
            syncfs) echo "cd $tree && INSTALLER_CLI_FLUSH=syncfs ./installer-cli $options" ;;
            other) echo "cd $tree && ./installer-cli-other $options" ;;
        esac
    }
    ref=/usr/share/bench-tar
    for file in "$work"/*-"$count"; do
        [ ! -f "$file" ] || : >"$file"
    done
    round=0
    while [ "$round" -lt "$rounds" ]; do
        round=$((round + 1))
        for v in $variants; do
            c=$(cli "$v")
            settle
            timed "$work/install_$v-$count" "$c -i Manifest"
            settle
            timed "$work/upgrade_$v-$count" "$c -e --skip-sections config $dest/Manifest && $c -i Manifest"
            settle
            timed "$work/remove_$v-$count" "$c -e $dest/Manifest"
            [ ! -e "$dest" ] || { echo "bench/backend_bench.sh: the removal left $dest" >&2; exit 1; }
        done
        settle
        mkdir -p $ref
        timed "$work/tar_sync-$count" "tar -C $ref -xf $work/files-$count.tar && sync -f $ref"
        settle
        timed "$work/tar_over-$count" "tar -C $ref -xf $work/files-$count.tar && sync -f $ref"
        settle
        timed "$work/rm_sync-$count" "rm -rf $ref && sync -f /usr/share"
        settle
        timed "$work/cp-$count" "cp -a $tree/files /usr/share/bench-cp"
        rm -rf /usr/share/bench-cp
        timed "$work/disk-$count" "$tree/installer/check_disk_space.sh"
        # A neighbour writes to the same file system without syncing; the job starts once a
        # tenth of it is written, and the neighbour's file goes after each job.
        for job in $variants tar; do
            case $job in
                tar) what="mkdir -p $ref && tar -C $ref -xf $work/files-$count.tar && sync -f $ref" ;;
                *) what="$(cli "$job") -i Manifest" ;;
            esac
            settle
            dd if=/dev/zero of=/usr/share/neighbour bs=1M count="$neighbour_mb" 2>/dev/null &
            neighbour=$!
            while [ "$(stat -c %s /usr/share/neighbour 2>/dev/null || echo 0)" -lt $((neighbour_mb * 104858)) ]; do
                sleep 0.05
            done
            timed "$work/n_$job-$count" "$what"
            wait "$neighbour"
            rm -f /usr/share/neighbour
            if [ "$job" = tar ]; then
                rm -rf $ref
            else
                $(cli ours) -e $dest/Manifest >/dev/null
            fi
        done
    done
    # The peak memory of an installation (kB), once each.
    for v in $variants; do
        settle
        /usr/bin/time -f %M -o "$work/memory_$v-$count" sh -c "$(cli "$v") -i Manifest" >/dev/null
        $(cli ours) -e $dest/Manifest >/dev/null
    done
done

echo "== medians of $rounds interleaved rounds, in ms (per file in us), ext4 on a loop device;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)${BENCH_BUSY:+, $BENCH_BUSY busy loops}"
printf '%-34s' ""
for count in $counts; do
    printf ' %17s' "$count files"
done
echo
first=${counts%% *}
for job in install_ours install_syncfs install_other tar_sync upgrade_ours upgrade_syncfs \
    upgrade_other tar_over remove_ours remove_syncfs remove_other rm_sync cp disk n_ours \
    n_syncfs n_other n_tar; do
    if [ ! -s "$work/$job-$first" ]; then
        continue
    fi
    case $job in
        install_ours) what="installer-cli -i" ;;
        install_syncfs) what="-i, syncfs" ;;
        install_other) what="-i, BENCH_OTHER_CLI" ;;
        tar_sync) what="tar x; sync -f" ;;
        upgrade_ours) what="upgrade (-e --skip-sections, -i)" ;;
        upgrade_syncfs) what="upgrade, syncfs" ;;
        upgrade_other) what="upgrade, BENCH_OTHER_CLI" ;;
        tar_over) what="tar x over it; sync -f" ;;
        remove_ours) what="installer-cli -e" ;;
        remove_syncfs) what="-e, syncfs" ;;
        remove_other) what="-e, BENCH_OTHER_CLI" ;;
        rm_sync) what="rm -rf; sync -f" ;;
        cp) what="cp -a" ;;
        disk) what="check_disk_space.sh" ;;
        n_ours) what="neighbour: installer-cli -i" ;;
        n_syncfs) what="neighbour: -i, syncfs" ;;
        n_other) what="neighbour: -i, BENCH_OTHER_CLI" ;;
        n_tar) what="neighbour: tar x; sync -f" ;;
    esac
    printf '%-34s' "$what"
    for count in $counts; do
        awk -v m="$(median_ms "$work/$job-$count")" -v c="$count" \
            'BEGIN { printf " %9s (%5.0f)", m, m * 1000 / c }'
    done
    echo
done
for v in $variants; do
    printf '%-34s' "peak memory of -i ($v), MB"
    for count in $counts; do
        awk -v k="$(cat "$work/memory_$v-$count")" 'BEGIN { printf " %17.1f", k / 1024 }'
    done
    echo
done
echo "== goals"
for count in $counts; do
    m() { median_ms "$work/$1-$count"; }
    awk -v c="$count" -v i="$(m install_ours)" -v t="$(m tar_sync)" -v ni="$(m n_ours)" \
        -v u="$(m upgrade_ours)" -v to="$(m tar_over)" -v r="$(m remove_ours)" \
        -v rs="$(m rm_sync)" -v k="$(cat "$work/memory_ours-$count")" 'BEGIN {
        printf "%6d files: -i / (tar x; sync -f) %.2f (<= 1.5); with the neighbour / quiet %.2f" \
            " (<= 1.5); upgrade / (tar x over; sync -f) %.2f (<= 1.5); -e / (rm -rf; sync -f)" \
            " %.2f (<= 1.5); memory %.1f MB (<= 32 at 100,000)\n", c, i / t, ni / i, u / to, r / rs, k / 1024 }'
done
