#!/bin/sh
# The installer's own cost, each figure taken side by side with its peer in the same run; never
# part of the tests:
#   - start-up: time from the start of the process to its first drawn window, and the peak
#     memory then (VmHWM), against whiptail --msgbox, in the same 80x24 pseudo-terminal;
#   - an unattended installation whose back-end prints 10^6 progress lines, against that
#     back-end alone into /dev/null and piped into cat;
#   - the same installation in screen mode in tmux, against whiptail --gauge fed the same
#     number of updates: the back-end times itself while it writes into the reader's pipe,
#     so both figures are how long the reader keeps the writer waiting.
# Everything runs in the test sandbox's private mount namespace (tests/sandbox/enter.sh): the
# console level and the log are the sandbox's own, nothing on the machine changes.
#
# usage: bench/installer_cost.sh BUILD_DIR     (as root; needs tmux, hyperfine, whiptail, python3)
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: bench/installer_cost.sh BUILD_DIR" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
installer=$build/tree/bin/install
lines=1000000

if [ -z "${COST_INSIDE:-}" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "bench/installer_cost.sh: run it as root (it enters a private mount namespace)" >&2
        exit 1
    fi
    if [ ! -x "$installer" ]; then
        echo "bench/installer_cost.sh: $installer is missing: build it first" >&2
        exit 1
    fi
    for tool in tmux hyperfine whiptail python3 awk unshare; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "bench/installer_cost.sh: $tool is not installed" >&2
            exit 1
        fi
    done
    state=$(mktemp -d /tmp/installer-cost.XXXXXX)
    trap 'rm -rf "$state"' EXIT
    trap 'exit 130' INT TERM
    status=0
    COST_INSIDE=$state "$top/tests/sandbox/enter.sh" "$state" "$0" "$@" || status=$?
    exit "$status"
fi

tmp=$COST_INSIDE/work
sock=$tmp/tmux.sock
mkdir -p "$tmp"
cleanup() {
    tmux -S "$sock" kill-server >/dev/null 2>&1 || true
}
trap cleanup EXIT

# The installation tree: the real installer, and quick stand-ins for the medium and the host
# tools, so that what is measured is the installer's own work.
tree=$tmp/tree
shims=$tmp/shims
mkdir -p "$tree/bin" "$tree/installer" "$shims"
cp "$installer" "$tree/bin/install"
printf 'Licence text of the benchmark.\n' >"$tree/LICENSE"
printf 'manifest\n' >"$tree/Manifest"
script() {
    # $1: path, $2: body
    printf '#!/bin/sh\n%s\n' "$2" >"$1"
    chmod 755 "$1"
}
script "$tree/installer/check_selinux.sh" 'exit 1'
script "$tree/installer/check_disk_space.sh" 'exit 0'
script "$tree/installer/pm.sh" 'exit 0'
script "$shims/file" 'exit 1'
script "$shims/uname" 'echo 2.6.18-028stab060.1'
script "$shims/rpm" 'case "$*" in
"-qf /etc/kestrane-release") echo kestrane-release-4.0.0-464 ;;
*tkkernel) echo 2.6.18.028stab060.1 ;;
*) printf 4.0.0.464 ;;
esac'
# The back-end: 10^6 progress lines rising from 0 to 100; with COST_TIMES set it appends the
# nanoseconds it took to write them all. COST_GAUGE makes it write whiptail's plain numbers.
script "$tree/installer-cli" "start=\$(date +%s%N)
awk -v n=$lines -v gauge=\"\${COST_GAUGE:-}\" 'BEGIN {
    for (i = 0; i < n; i++) {
        p = int(i * 100 / n)
        if (gauge != \"\") printf \"%d\\n\", p; else printf \"[%3d%%] Installing step %d\\n\", p, i
    }
    if (gauge != \"\") print 100; else print \"[100%] Done\"
}'
if [ -n \"\${COST_TIMES:-}\" ]; then echo \$((\$(date +%s%N) - start)) >>\"\$COST_TIMES\"; fi"
PATH=$shims:$PATH
export PATH
log=$tmp/installer.log

# The median of the numbers in file $1.
median() {
    # Sorted first into a file: in a pipe, a failed sort would give a median of nothing.
    sort -n "$1" >"$1.sorted"
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' "$1.sorted"
}

echo "== start-up to the first drawn window, 80x24 pseudo-terminal, 30 runs each"
cat >"$tmp/first_window.py" <<'EOF'
# Starts a program on a fresh 80x24 pseudo-terminal and reports, in milliseconds, how long
# it takes until its output holds MARKER, and its VmHWM in kB at that moment.
import fcntl, os, select, signal, struct, sys, termios, time

marker = sys.argv[1].encode()
argv = sys.argv[2:]
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.close(master)
    os.close(slave)
    os.environ["TERM"] = "xterm"
    os.execvp(argv[0], argv)
os.close(slave)
seen = b""
elapsed = None
while elapsed is None:
    ready, _, _ = select.select([master], [], [], 10)
    if not ready:
        sys.exit("no first window within 10 s: " + repr(seen[-200:]))
    seen += os.read(master, 65536)
    if marker in seen:
        elapsed = time.perf_counter() - start
hwm = 0
with open("/proc/%d/status" % pid) as status:
    for line in status:
        if line.startswith("VmHWM:"):
            hwm = int(line.split()[1])
os.kill(pid, signal.SIGTERM)
while os.waitpid(pid, os.WNOHANG) == (0, 0):
    try:
        os.read(master, 65536)
    except OSError:
        time.sleep(0.001)
print("%.3f %d" % (elapsed * 1000, hwm))
EOF
: >"$tmp/ours.ms"
: >"$tmp/ours.kb"
: >"$tmp/theirs.ms"
: >"$tmp/theirs.kb"
run=0
while [ "$run" -lt 30 ]; do
    run=$((run + 1))
    python3 "$tmp/first_window.py" "Welcome to" "$tree/bin/install" --log-path "$log" \
        >"$tmp/one"
    read -r ms kb <"$tmp/one"
    echo "$ms" >>"$tmp/ours.ms"
    echo "$kb" >>"$tmp/ours.kb"
    python3 "$tmp/first_window.py" "First window of the benchmark" \
        whiptail --msgbox "First window of the benchmark" 8 40 >"$tmp/one"
    read -r ms kb <"$tmp/one"
    echo "$ms" >>"$tmp/theirs.ms"
    echo "$kb" >>"$tmp/theirs.kb"
done
ours_ms=$(median "$tmp/ours.ms")
theirs_ms=$(median "$tmp/theirs.ms")
ours_kb=$(median "$tmp/ours.kb")
theirs_kb=$(median "$tmp/theirs.kb")

echo "== unattended installation, back-end printing $lines progress lines"
hyperfine --style none --warmup 2 --runs 10 --export-csv "$tmp/unattended.csv" \
    "cd $tree && ./installer-cli >/dev/null" \
    "cd $tree && ./installer-cli | cat" \
    "$tree/bin/install -i --log-path $log" >"$tmp/unattended.txt"
mean_of() {
    # The mean in seconds of command $2 (from 1) in hyperfine's CSV $1.
    awk -F, -v n="$2" 'NR == n + 1 { print $2 }' "$1"
}
alone=$(mean_of "$tmp/unattended.csv" 1)
piped=$(mean_of "$tmp/unattended.csv" 2)
unattended=$(mean_of "$tmp/unattended.csv" 3)

echo "== screen mode in tmux (80x24), back-end printing $lines progress lines, 5 runs each"
wait_screen() {
    # $1: text on the screen; waits at most 120 s
    tries=0
    until tmux -S "$sock" capture-pane -p -t cost 2>/dev/null | grep -q -- "$1"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 12000 ]; then
            echo "bench/installer_cost.sh: timed out waiting for \"$1\"" >&2
            tmux -S "$sock" capture-pane -p -t cost >&2 || true
            exit 1
        fi
        sleep 0.01
    done
}
in_tmux() {
    # $1: the pane's command
    rm -f "$tmp/done"
    tmux -S "$sock" -f /dev/null new-session -d -s cost -x 80 -y 24 -e TERM=xterm \
        "$1; touch $tmp/done"
    tmux -S "$sock" set-option -g window-size manual
    tmux -S "$sock" resize-window -t cost -x 80 -y 24
}
wait_done() {
    tries=0
    while [ ! -e "$tmp/done" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 60000 ]; then
            echo "bench/installer_cost.sh: timed out waiting for the pane to end" >&2
            exit 1
        fi
        sleep 0.01
    done
    tmux -S "$sock" kill-server >/dev/null 2>&1 || true
}
: >"$tmp/screen.ns"
: >"$tmp/gauge.ns"
: >"$tmp/screen.kb"
run=0
while [ "$run" -lt 5 ]; do
    run=$((run + 1))
    in_tmux "sh -c 'echo \$\$ >$tmp/pid; COST_TIMES=$tmp/screen.ns exec $tree/bin/install \
--log-path $log'"
    wait_screen "Welcome to"
    tmux -S "$sock" send-keys -t cost Enter
    wait_screen "Decline"
    tmux -S "$sock" send-keys -t cost BTab Enter
    wait_screen "Installation Completed"
    pid=$(cat "$tmp/pid")
    awk '$1 == "VmHWM:" { print $2 }' "/proc/$pid/status" >>"$tmp/screen.kb"
    tmux -S "$sock" send-keys -t cost Enter
    wait_done
    in_tmux "cd $tree && COST_TIMES=$tmp/gauge.ns COST_GAUGE=1 ./installer-cli | \
whiptail --gauge 'Installing' 6 52 0"
    wait_done
done
screen_ms=$(awk '{ print $1 / 1e6 }' "$tmp/screen.ns" >"$tmp/screen.ms" && median "$tmp/screen.ms")
gauge_ms=$(awk '{ print $1 / 1e6 }' "$tmp/gauge.ns" >"$tmp/gauge.ms" && median "$tmp/gauge.ms")
screen_kb=$(median "$tmp/screen.kb")

# A report or CSV row that is missing gives an empty value, which awk would print as 0.
for name in ours_ms theirs_ms ours_kb theirs_kb alone piped unattended screen_ms gauge_ms \
    screen_kb; do
    value=
    eval "value=\${$name}"
    case $value in
        '' | *[!0-9.eE+-]*)
            echo "bench/installer_cost.sh: no figure for $name" >&2
            exit 1
            ;;
    esac
done

echo
echo "== figures"
awk -v ours_ms="$ours_ms" -v theirs_ms="$theirs_ms" -v ours_kb="$ours_kb" \
    -v theirs_kb="$theirs_kb" -v alone="$alone" -v piped="$piped" -v unattended="$unattended" \
    -v screen_ms="$screen_ms" -v gauge_ms="$gauge_ms" -v screen_kb="$screen_kb" \
    -v lines="$lines" 'BEGIN {
    printf "first window:      %.2f ms, whiptail --msgbox %.2f ms: %.2fx (goal <= 1.2x)\n", \
        ours_ms, theirs_ms, ours_ms / theirs_ms
    printf "peak memory then:  %d kB, whiptail %d kB: +%d kB (goal <= +2048 kB)\n", \
        ours_kb, theirs_kb, ours_kb - theirs_kb
    printf "unattended:        %.3f s; back-end alone into /dev/null %.3f s, piped into cat" \
        " %.3f s: %.3fx of the piped run (goal <= 1.10x)\n", unattended, alone, piped, \
        unattended / piped
    printf "screen mode:       back-end held %.0f ms by the installer, %.0f ms by whiptail" \
        " --gauge, %d updates: whiptail takes %.2fx as long (goal > 1)\n", screen_ms, \
        gauge_ms, lines, gauge_ms / screen_ms
    printf "peak memory, whole screen-mode run: %d kB\n", screen_kb
}'
