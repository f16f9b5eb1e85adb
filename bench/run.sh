#!/bin/sh
# Benchmarks of the command runner, the progress reader and the spinner; never part of the
# tests. Each figure is taken in the same run as its baseline:
#   - the progress reader, screen off, 10^7 lines of 40 bytes, against a bare popen+fgets loop;
#   - the command runner capturing and logging 100 MB, against a bare fread+realloc+log loop,
#     and its cost per byte at 25, 50 and 100 MB (linear growth keeps it flat);
#   - in screen mode (tmux, 80x24): the reader when the scale rises once from 0 to 100 over
#     10^7 lines, against a bare popen+fgets loop in the same terminal, and when every line
#     moves the scale, against whiptail --gauge fed the same values;
#   - the spinner: CPU share of one core and bytes written to the terminal per frame, against
#     frames popped with a full refresh.
#
# usage: bench/run.sh BUILD_DIR      (a build with the tests; needs tmux, hyperfine, whiptail)
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: bench/run.sh BUILD_DIR" >&2
    exit 64
fi
build=$(cd "$1" && pwd)
bench=$build/bench/exec_bench
demo=$build/tools/runner_demo
for program in "$bench" "$demo"; do
    if [ ! -x "$program" ]; then
        echo "bench/run.sh: $program is missing: build it first" >&2
        exit 1
    fi
done
for tool in tmux hyperfine whiptail awk; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench/run.sh: $tool is not installed" >&2
        exit 1
    fi
done

tmp=$(mktemp -d /tmp/exec-bench.XXXXXX)
sock=$tmp/tmux.sock
cleanup() {
    tmux -S "$sock" kill-server >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$tmp/data"
printf '4\t4\t1\t7\n' >"$tmp/printk"
# The demo enters screen mode as the installer does, on a private printk file and log.
run_demo="$demo --printk $tmp/printk --log $tmp/demo.log"

wait_file() {
    # $1: file, $2: deadline in seconds
    tries=0
    while [ ! -e "$1" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt $(($2 * 10)) ]; then
            echo "bench/run.sh: timed out waiting for $1" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# Runs a shell command in a fresh detached 80x24 tmux session and waits for it; with a
# second argument, everything written to the terminal is recorded in that file.
in_tmux() {
    rm -f "$tmp/done"
    tmux -S "$sock" -f /dev/null new-session -d -s bench -x 80 -y 24 -e TERM=xterm \
        "$1; touch $tmp/done"
    tmux -S "$sock" set-option -g window-size manual
    tmux -S "$sock" resize-window -t bench -x 80 -y 24
    if [ "$#" -gt 1 ]; then
        tmux -S "$sock" pipe-pane -t bench -o "cat > $2"
    fi
    touch "$tmp/start"
    wait_file "$tmp/done" 900
    tmux -S "$sock" kill-server >/dev/null 2>&1 || true
    rm -f "$tmp/start"
}

# The mean time in seconds of the command numbered $2 (from 1) in hyperfine's CSV $1.
mean_of() {
    awk -F, -v n="$2" 'NR == n + 1 { print $2 }' "$1"
}

# A value of the demo's report $1.
report_value() {
    awk -v key="$2" '$1 == key { print $2; exit }' "$1"
}

echo "== progress reader and command runner, screen off (Google Benchmark)"
"$bench" --data="$tmp/data" --benchmark_counters_tabular=true \
    --benchmark_out="$tmp/bench.json" --benchmark_out_format=json
# A counter of the first benchmark whose name starts with $1, from the JSON report (one
# "key": value pair a line).
counter() {
    awk -v name="$1" -v key="$2" '
        $1 == "\"name\":" { current = index($2, "\"" name) == 1 }
        current && $1 == "\"" key "\":" { sub(/,$/, "", $2); print $2; exit }' "$tmp/bench.json"
}
reader_ratio=$(counter BM_ProgressReader ratio_to_bare)
reader_lines=$(counter BM_ProgressReader lines_per_s)
sscanf_ratio=$(counter BM_ProgressReader sscanf_ratio)
runner_ratio=$(counter BM_CommandRunner/100 ratio_to_bare)
per_byte_25=$(counter BM_CommandRunner/25 ns_per_byte)
per_byte_100=$(counter BM_CommandRunner/100 ns_per_byte)

echo "== screen mode: the scale rises once over 10^7 lines"
rising=$tmp/data/rising.txt
in_tmux "hyperfine --style none --output inherit --warmup 1 --runs 3 \
--export-csv $tmp/once.csv \"$run_demo bare-read 'cat $rising'\" \
\"$run_demo progress 'cat $rising'\" >$tmp/once.txt 2>&1"
once_bare=$(mean_of "$tmp/once.csv" 1)
once_reader=$(mean_of "$tmp/once.csv" 2)

echo "== screen mode: every line moves the scale, against whiptail --gauge"
awk 'BEGIN { for (i = 0; i < 20000; i++) { v = i % 200; if (v > 100) v = 200 - v;
    printf "[%3d%%] Moving the scale\n", v } }' >"$tmp/moving.txt"
awk '{ print substr($0, 2, 3) + 0 }' "$tmp/moving.txt" >"$tmp/gauge.txt"
in_tmux "hyperfine --style none --output inherit --warmup 1 --runs 5 \
--export-csv $tmp/moving.csv \"whiptail --gauge 'Moving the scale' 6 52 0 <$tmp/gauge.txt\" \
\"$run_demo progress 'cat $tmp/moving.txt'\" >$tmp/moving-run.txt 2>&1"
moving_whiptail=$(mean_of "$tmp/moving.csv" 1)
moving_reader=$(mean_of "$tmp/moving.csv" 2)

echo "== spinner: one frame, then about 25 frames, ours and popped with a full refresh"
for run in "spin1 spinner true" "spin25 spinner 'sleep 5'" "naive1 naive-spinner 0.1" \
    "naive25 naive-spinner 5"; do
    name=${run%% *}
    args=${run#* }
    in_tmux "$run_demo --start $tmp/start --out $tmp/$name.report $args" "$tmp/$name.bytes"
done
# Each value goes through a plain assignment, so that a failed wc or awk ends the run instead
# of reaching a figure as an empty string.
bytes() {
    count=$(wc -c <"$tmp/$1.bytes")
    echo "$((count))"
}
frames() {
    # Each frame lasts 200 ms.
    ms=$(report_value "$tmp/$1.report" elapsed_ms)
    awk -v ms="$ms" 'BEGIN { printf "%d", ms / 200 + 0.5 }'
}
cpu_share() {
    cpu=$(report_value "$tmp/$1.report" cpu_ms)
    ms=$(report_value "$tmp/$1.report" elapsed_ms)
    awk -v cpu="$cpu" -v ms="$ms" 'BEGIN { printf "%.3f", cpu / ms * 100 }'
}
spin25_bytes=$(bytes spin25)
spin1_bytes=$(bytes spin1)
naive25_bytes=$(bytes naive25)
naive1_bytes=$(bytes naive1)
spin_frames=$(frames spin25)
naive_frames=$(frames naive25)
spin_bytes=$(awk -v long="$spin25_bytes" -v one="$spin1_bytes" -v n="$spin_frames" \
    'BEGIN { printf "%.1f", (long - one) / (n - 1) }')
naive_bytes=$(awk -v long="$naive25_bytes" -v one="$naive1_bytes" -v n="$naive_frames" \
    'BEGIN { printf "%.1f", (long - one) / (n - 1) }')
spin_cpu=$(cpu_share spin25)
naive_cpu=$(cpu_share naive25)

# A report or CSV row that is missing gives an empty value, which awk would print as 0.
for name in reader_ratio reader_lines sscanf_ratio runner_ratio per_byte_25 per_byte_100 \
    once_bare once_reader moving_whiptail moving_reader spin_bytes naive_bytes spin_cpu \
    naive_cpu spin_frames; do
    value=
    eval "value=\${$name}"
    case $value in
        '' | *[!0-9.eE+-]*)
            echo "bench/run.sh: no figure for $name" >&2
            exit 1
            ;;
    esac
done

echo
echo "== figures"
awk -v reader_ratio="$reader_ratio" -v reader_lines="$reader_lines" \
    -v sscanf_ratio="$sscanf_ratio" -v runner_ratio="$runner_ratio" \
    -v b25="$per_byte_25" -v b100="$per_byte_100" \
    -v once_bare="$once_bare" -v once_reader="$once_reader" \
    -v moving_whiptail="$moving_whiptail" -v moving_reader="$moving_reader" \
    -v spin_bytes="$spin_bytes" -v naive_bytes="$naive_bytes" \
    -v spin_cpu="$spin_cpu" -v naive_cpu="$naive_cpu" -v frames="$spin_frames" 'BEGIN {
    printf "reader, screen off:      %.2f of bare popen+fgets (goal >= 0.6), %.1f M lines/s;" \
        " a per-line sscanf loop: %.2f\n", reader_ratio, reader_lines / 1e6, sscanf_ratio
    printf "runner, 100 MB:          %.2f of bare fread+realloc+log loop (goal >= 0.8)\n", \
        runner_ratio
    printf "runner growth:           %.2f ns/byte at 25 MB, %.2f at 100 MB: ratio %.2f" \
        " (linear: about 1)\n", b25, b100, b100 / b25
    printf "screen, scale once:      %.2f M lines/s (goal >= 1), %.2f of bare popen+fgets" \
        " in the same terminal\n", 1e7 / once_reader / 1e6, once_bare / once_reader
    printf "screen, every line:      %.2f of whiptail --gauge'"'"'s time (goal >= 1)," \
        " %.0f ms vs %.0f ms for 20000 updates\n", moving_whiptail / moving_reader, \
        moving_reader * 1000, moving_whiptail * 1000
    printf "spinner:                 %.3f%% of one core (goal <= 1), %.1f bytes a frame" \
        " (goal <= 100) over %d frames\n", spin_cpu, spin_bytes, frames
    printf "spinner, full refresh:   %.3f%% of one core, %.1f bytes a frame (ours: %.3f of it)\n", \
        naive_cpu, naive_bytes, spin_bytes / naive_bytes
}'
