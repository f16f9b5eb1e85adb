#!/bin/sh
# What the progress windows cost a terminal and a back-end; never part of the tests. On a
# pseudo-terminal (tmux, 80x24, TERM=xterm), through the test program runner_demo, which enters
# screen mode as the installer does and runs the real progress reader and spinner:
#   - bytes written to the terminal per spinner frame (a steady frame: about 25 frames less
#     one) and per scale update (100 updates of 1 % each, and 100 that jump between 10 % and
#     90 %, each drawn; less a run with none);
#   - how long the back-end is held by the reader of its output for 10^6 progress lines whose
#     percentage rises once from 0 to 100, and whose percentage moves on every line: the
#     back-end (cat of a prepared file) times itself while it writes into the reader's pipe,
#     against whiptail --gauge fed the same values the same way, in the same run. Medians of
#     RUNS interleaved runs (ours rising, ours moving, whiptail rising, whiptail moving).
#
# usage: bench/scale_cost.sh BUILD_DIR [RUNS]   (a build with the tests; needs tmux, whiptail)
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bench/scale_cost.sh BUILD_DIR [RUNS]" >&2
    exit 64
fi
build=$(cd "$1" && pwd)
runs=${2:-5}
demo=$build/tools/runner_demo
lines=1000000
if [ ! -x "$demo" ]; then
    echo "bench/scale_cost.sh: $demo is missing: build it first" >&2
    exit 1
fi
for tool in tmux whiptail awk date; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench/scale_cost.sh: $tool is not installed" >&2
        exit 1
    fi
done

tmp=$(mktemp -d /tmp/scale-cost.XXXXXX)
serial=0
sock=
cleanup() {
    if [ -n "$sock" ]; then
        tmux -S "$sock" kill-server >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
printf '4\t4\t1\t7\n' >"$tmp/printk"
# The demo enters screen mode on a private printk file and log.
run_demo="$demo --printk $tmp/printk --log $tmp/demo.log"

wait_file() {
    # $1: file, $2: deadline in seconds
    tries=0
    while [ ! -e "$1" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt $(($2 * 100)) ]; then
            echo "bench/scale_cost.sh: timed out waiting for $1" >&2
            exit 1
        fi
        sleep 0.01
    done
}

# Runs a shell command in a fresh detached 80x24 tmux session (a server of its own each time:
# one that was just told to exit can still take a connection and drop it) and waits for it;
# with a second argument, everything written to the terminal is recorded in that file. The
# command waits for $tmp/start, so that the recording sees it from its first byte.
in_tmux() {
    serial=$((serial + 1))
    sock=$tmp/tmux.$serial.sock
    rm -f "$tmp/done" "$tmp/start"
    tmux -S "$sock" -f /dev/null new-session -d -s bench -x 80 -y 24 -e TERM=xterm \
        "while [ ! -e $tmp/start ]; do sleep 0.01; done; $1; touch $tmp/done"
    tmux -S "$sock" set-option -g window-size manual
    tmux -S "$sock" resize-window -t bench -x 80 -y 24
    if [ "$#" -gt 1 ]; then
        tmux -S "$sock" pipe-pane -t bench -o "cat > $2"
    fi
    touch "$tmp/start"
    wait_file "$tmp/done" 900
    tmux -S "$sock" kill-server >/dev/null 2>&1 || true
}

# The median of the numbers in file $1.
median() {
    # Sorted into a file first: in a pipe, a failed sort would give a median of nothing.
    sort -n "$1" >"$1.sorted"
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' "$1.sorted"
}

bytes() {
    count=$(wc -c <"$1")
    echo "$((count))"
}

echo "== bytes per spinner frame: one frame, and about 25"
in_tmux "$run_demo --out $tmp/spin1.report spinner true" "$tmp/spin1.bytes"
in_tmux "$run_demo --out $tmp/spin25.report spinner 'sleep 5'" "$tmp/spin25.bytes"
elapsed=$(awk '$1 == "elapsed_ms" { print $2 }' "$tmp/spin25.report")
# Each frame lasts 200 ms.
frames=$(awk -v ms="$elapsed" 'BEGIN { printf "%d", ms / 200 + 0.5 }')
spin1=$(bytes "$tmp/spin1.bytes")
spin25=$(bytes "$tmp/spin25.bytes")
spin_frame=$(awk -v a="$spin25" -v b="$spin1" -v n="$frames" 'BEGIN { printf "%.1f", (a - b) / (n - 1) }')

echo "== bytes per scale update: 100 steps of 1 %, 100 jumps, none"
# A back-end that prints its values 60 ms apart, so that the frame limit draws each one.
awk 'BEGIN { for (i = 1; i <= 100; i++) printf "echo \"[%3d%%] step\"; sleep 0.06\n", i }' \
    >"$tmp/steps.sh"
awk 'BEGIN { for (i = 1; i <= 100; i++) printf "echo \"[%3d%%] jump\"; sleep 0.06\n", i % 2 ? 10 : 90 }' \
    >"$tmp/jumps.sh"
awk 'BEGIN { for (i = 1; i <= 100; i++) printf "echo \"not a progress line\"; sleep 0.06\n" }' \
    >"$tmp/none.sh"
for name in steps jumps none; do
    in_tmux "$run_demo --out $tmp/$name.report progress 'sh $tmp/$name.sh'" "$tmp/$name.bytes"
done
none=$(bytes "$tmp/none.bytes")
per_step=$(awk -v a="$(bytes "$tmp/steps.bytes")" -v b="$none" 'BEGIN { printf "%.1f", (a - b) / 100 }')
per_jump=$(awk -v a="$(bytes "$tmp/jumps.bytes")" -v b="$none" 'BEGIN { printf "%.1f", (a - b) / 100 }')

echo "== the back-end held by the reader: $lines lines, $runs interleaved runs"
awk -v n="$lines" -v dir="$tmp" 'BEGIN {
    for (i = 0; i < n; i++) {
        rising = int(i * 101 / n)
        moving = i % 101
        printf "[%3d%%] Installing package files, step\n", rising >(dir "/rising.txt")
        printf "[%3d%%] Installing package files, step\n", moving >(dir "/moving.txt")
        printf "%d\n", rising >(dir "/rising.gauge")
        printf "%d\n", moving >(dir "/moving.gauge")
    }
}'
# The back-end: writes FILE into its standard output and appends the nanoseconds that took to
# TIMES.
cat >"$tmp/backend.sh" <<'EOF'
start=$(date +%s%N)
cat "$1"
end=$(date +%s%N)
echo $((end - start)) >>"$2"
EOF
for name in ours-rising ours-moving gauge-rising gauge-moving; do
    : >"$tmp/$name.ns"
done
run=0
while [ "$run" -lt "$runs" ]; do
    run=$((run + 1))
    for kind in rising moving; do
        in_tmux "$run_demo --out $tmp/held.report progress \
'sh $tmp/backend.sh $tmp/$kind.txt $tmp/ours-$kind.ns'"
    done
    for kind in rising moving; do
        in_tmux "sh $tmp/backend.sh $tmp/$kind.gauge $tmp/gauge-$kind.ns | \
whiptail --gauge 'Installing package files' 6 52 0"
    done
done
for name in ours-rising ours-moving gauge-rising gauge-moving; do
    awk '{ print $1 / 1e6 }' "$tmp/$name.ns" >"$tmp/$name.ms"
done
ours_rising=$(median "$tmp/ours-rising.ms")
ours_moving=$(median "$tmp/ours-moving.ms")
gauge_rising=$(median "$tmp/gauge-rising.ms")
gauge_moving=$(median "$tmp/gauge-moving.ms")

# A report or file that is missing gives an empty value, which awk would print as 0.
for name in spin_frame per_step per_jump ours_rising ours_moving gauge_rising gauge_moving \
    frames; do
    value=
    eval "value=\${$name}"
    case $value in
        '' | *[!0-9.eE+-]*)
            echo "bench/scale_cost.sh: no figure for $name" >&2
            exit 1
            ;;
    esac
done

echo
echo "== figures"
awk -v spin="$spin_frame" -v frames="$frames" -v step="$per_step" -v jump="$per_jump" \
    -v rising="$ours_rising" -v moving="$ours_moving" -v g_rising="$gauge_rising" \
    -v g_moving="$gauge_moving" -v lines="$lines" -v runs="$runs" 'BEGIN {
    printf "spinner:             %.1f bytes a steady frame (goal <= 100), over %d frames\n", \
        spin, frames
    printf "scale update:        %.1f bytes a 1 %% step, %.1f bytes a jump between 10 %% and 90 %%\n", \
        step, jump
    printf "held, rising once:   %.0f ms for %d lines (whiptail --gauge: %.0f ms)\n", \
        rising, lines, g_rising
    printf "held, every line:    %.0f ms for %d lines (whiptail --gauge: %.0f ms)\n", \
        moving, lines, g_moving
    printf "every line / once:   %.2fx (goal <= 2x); whiptail: %.2fx; medians of %d runs\n", \
        moving / rising, g_moving / g_rising, runs
}'
