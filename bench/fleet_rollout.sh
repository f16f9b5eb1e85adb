#!/bin/sh
# The rollout's cost on a fleet of simulated TKC Linux hosts (tests/fleet/fleet.sh); never part
# of the tests. On 50 and 200 hosts, at 10 and 50 forks (or FLEET_BENCH_SIZES hosts, up to
# 1000, at FLEET_BENCH_FORKS forks):
#   - fresh: the wall time of the check + install play (deploy/ansible/rollout.yml: the probe,
#     the copy, the staging and its check, bin/install --check, bin/install -i, the result
#     file, the fleet report) on hosts without the product, against the fastest honest way to
#     do the same over ssh: one ssh per host, FORKS at a time (xargs -P), that streams the
#     tarball into tar and runs bin/install -i;
#   - rerun: the same play again on those hosts, nothing to change, against one ssh per host
#     that reads the installed release;
#   - the controller's CPU seconds per host for each: every process on the controller's side
#     (ansible-playbook and its workers, the ssh clients and ssh's ControlPersist masters, or
#     xargs, sh and ssh), counted by a subreaper that collects them all; the play's beyond the
#     plain ssh's (which is ssh's own: key exchange, ciphers) is what Ansible and the role add;
#   - how each grows with the number of hosts (seconds per host added, 50 -> 200);
#   - with FLEET_BENCH_COPY=1, also the fresh play with the tarball copied by Ansible's copy
#     module first (a file and a copy task before the role).
# Both sides use one key exchange, FLEET_BENCH_KEX (default curve25519-sha256; ssh's default,
# a post-quantum hybrid, costs several times its CPU a connection). One fleet serves every run:
# before each fresh run the hosts it uses are put back as they were (no product, no staged
# release, no log) and the controller's ssh masters are gone. Runs are interleaved (each side
# takes its turn going first) over ROUNDS rounds (default 3); figures are medians, with the
# range of the load average (1 min) at the start and end of those runs. The fleet holds at most
# 1000 hosts; it is started only when the memory available allows FLEET_BENCH_HOST_MB (default
# 12) a host, and each run is stopped after 2 hours.
#
# usage: bench/fleet_rollout.sh BUILD_DIR [ROUNDS]    (as root; FLEET_TARBALL names a tarball
#                                                      instead of building BUILD_DIR's dist;
#                                                      FLEET_BENCH_SIZES and FLEET_BENCH_FORKS
#                                                      other sizes and fork counts, ascending)
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bench/fleet_rollout.sh BUILD_DIR [ROUNDS]" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(cd "$1" && pwd -P)
rounds=${2:-3}
sizes=${FLEET_BENCH_SIZES:-50 200}
fork_counts=${FLEET_BENCH_FORKS:-10 50}
kex=${FLEET_BENCH_KEX:-curve25519-sha256}
fleet_here=$top/tests/fleet
if [ "$(id -u)" != 0 ]; then
    echo "bench/fleet_rollout.sh: run it as root (it makes namespaces and mounts)" >&2
    exit 1
fi
# shellcheck disable=SC1091 # checked with the tests
. "$fleet_here/fleet.sh"
for tool in python3 xargs; do
    command -v "$tool" >/dev/null 2>&1 || fleet_fail "$tool is not installed"
done

if [ -n "${FLEET_TARBALL:-}" ]; then
    tarball=$FLEET_TARBALL
else
    version=$(sed -n 's/^PRODUCT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fleet_fail "$build has no PRODUCT_VERSION in its cache"
    cmake --build "$build" --target dist >/dev/null
    tarball=$build/tembrel-frt-agent-$version.tar.gz
fi
[ -f "$tarball" ] || fleet_fail "no release tarball $tarball"
tarball=$(cd "$(dirname "$tarball")" && pwd -P)/$(basename "$tarball")
release=$(basename "$tarball" .tar.gz)

case $build/ in
    /usr/* | /etc/* | /var/*) base=/tmp ;;
    *) base=$build ;;
esac
bench=$(mktemp -d "$base/fleet-bench.XXXXXX")
cleanup() {
    fleet_down
    rm -rf -- "$bench"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
mkdir -p "$bench/results"
playbook=$top/deploy/ansible/rollout.yml

# measure.py OUT CMD...: runs CMD as a subreaper, so that every process it starts, also one
# that goes to the background (ssh's ControlPersist master), is its descendant; when CMD ends,
# those left are ended and reaped. OUT gets "WALL CPU STATUS": CMD's wall time and the CPU
# seconds (user + system) of all of them.
cat >"$bench/measure.py" <<'EOF'
import ctypes, os, resource, signal, subprocess, sys, time

PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
start = time.monotonic()
status = subprocess.call(sys.argv[2:])
wall = time.monotonic() - start


def children():
    me = str(os.getpid())
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[1] == me:
                        found.append(int(pid))
            except (OSError, IndexError):
                pass
    return found


for _ in range(50):
    left = children()
    if not left:
        break
    for pid in left:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    time.sleep(0.1)
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "w") as f:
    f.write("%.3f %.3f %d\n" % (wall, usage.ru_utime + usage.ru_stime, status))
EOF

# Seconds since the epoch, to the millisecond.
now() {
    date +%s.%N | cut -c1-14
}

# The first $1 hosts as they were before any rollout.
# shellcheck disable=SC2154 # fleet_dir and fleet_ctl are set by fleet_init
reset_hosts() {
    head -n "$1" "$fleet_dir/hosts.list" | while read -r name rest; do
        fleet_enter "$name" rm -rf /usr/share/tembrel-frt-agent /usr/share/doc/tembrel-frt-agent \
            /etc/tembrel-frt-agent /var/lib/tembrel-frt-agent /var/tmp/tembrel-frt-agent \
            /var/log/tembrel-frt-agent.log /run/lock/tembrel-frt-agent.lock /run/tembrel-frt-agent
    done
}

# The controller's ssh masters of earlier runs, gone: each run makes its own connections.
# shellcheck disable=SC2154 # fleet_dir is set by fleet_init
drop_masters() {
    for socket in "$fleet_dir"/ansible/cp/*; do
        [ -S "$socket" ] || continue
        ip netns exec "$fleet_ctl" ssh -o ControlPath="$socket" -O exit dummy >/dev/null 2>&1 || :
        rm -f -- "$socket"
    done
}

# measure KIND SIZE FORKS CMD...: CMD on the controller under measure.py; appends "WALL CPU"
# to results/KIND.SIZE.FORKS.
# shellcheck disable=SC2154 # fleet_dir and fleet_ctl are set by fleet_init
measure() {
    kind=$1
    size=$2
    forks=$3
    shift 3
    load_start=$(cut -d ' ' -f 1 /proc/loadavg)
    ip netns exec "$fleet_ctl" python3 "$bench/measure.py" "$bench/last" timeout 7200 env \
        HOME="$fleet_dir/home" TMPDIR="$fleet_dir/ansible/tmp" \
        ANSIBLE_CONFIG="$fleet_dir/ansible.cfg" ANSIBLE_HOME="$fleet_dir/ansible" \
        ANSIBLE_NOCOLOR=1 "$@" >"$bench/$kind.out" 2>&1 || :
    read -r wall cpu status <"$bench/last"
    if [ "$status" != 0 ]; then
        tail -n 40 "$bench/$kind.out" >&2
        fleet_fail "the $kind rollout failed on $size hosts at $forks forks"
    fi
    load_end=$(cut -d ' ' -f 1 /proc/loadavg)
    echo "$wall $cpu $load_start $load_end" >>"$bench/results/$kind.$size.$forks"
    printf '   %-5s %4d hosts %2d forks: %7.2f s, controller %6.1f CPU s, load %s -> %s\n' \
        "$kind" "$size" "$forks" "$wall" "$cpu" "$load_start" "$load_end"
}

time_play() {
    reset_hosts "$1"
    drop_masters
    measure play "$1" "$2" ansible-playbook -f "$2" --limit "fleet[0:$(($1 - 1))]" "$playbook" \
        -e "tembrel_frt_agent_tarball=$tarball" -e "tembrel_frt_agent_failed_logs=$bench/failed" \
        -e "tembrel_frt_agent_report_dir=$bench/report"
}

# The play with Ansible's copy of the tarball before the role.
cat >"$bench/copy.yml" <<EOF
- name: Roll out with Ansible's copy of the tarball
  hosts: all
  gather_facts: false
  pre_tasks:
    - name: Make the staging folder
      ansible.builtin.file:
        path: /var/tmp/tembrel-frt-agent
        state: directory
        mode: "0700"
    - name: Copy the release tarball
      ansible.builtin.copy:
        src: "{{ tembrel_frt_agent_tarball }}"
        dest: "/var/tmp/tembrel-frt-agent/{{ tembrel_frt_agent_tarball | basename }}"
        mode: "0600"
  roles:
    - role: $top/deploy/ansible/roles/tembrel_frt_agent
EOF

# The play again on hosts that have the release: nothing changes.
time_rerun() {
    drop_masters
    measure rerun "$1" "$2" ansible-playbook -f "$2" --limit "fleet[0:$(($1 - 1))]" "$playbook" \
        -e "tembrel_frt_agent_tarball=$tarball" -e "tembrel_frt_agent_failed_logs=$bench/failed" \
        -e "tembrel_frt_agent_report_dir=$bench/report"
    grep -q "^$1 unchanged" "$bench/report/fleet-report.txt" ||
        fleet_fail "the rerun on $1 hosts changed something: $(tail -n 1 "$bench/report/fleet-report.txt")"
}

ssh_floor() {
    echo "ssh -F none -o BatchMode=yes -o KexAlgorithms=$kex -o StrictHostKeyChecking=yes \
-o UserKnownHostsFile=$fleet_dir/ssh/known_hosts -o GlobalKnownHostsFile=/dev/null \
-i $fleet_dir/ssh/client_key root@ADDRESS"
}

# One ssh a host that reads the installed release.
time_probe() {
    head -n "$1" "$fleet_dir/hosts.list" | awk '{ print $3 }' >"$bench/addresses"
    measure probe "$1" "$2" xargs -P "$2" -I ADDRESS sh -c "$(ssh_floor) \
'sed -n \"s/^release //p\" /usr/share/tembrel-frt-agent/Manifest' >/dev/null </dev/null" \
        <"$bench/addresses"
}

time_copy() {
    reset_hosts "$1"
    drop_masters
    measure copy "$1" "$2" ansible-playbook -f "$2" --limit "fleet[0:$(($1 - 1))]" \
        "$bench/copy.yml" -e "tembrel_frt_agent_tarball=$tarball" \
        -e "tembrel_frt_agent_failed_logs=$bench/failed" -e "tembrel_frt_agent_report_dir=$bench/report"
}

time_ssh() {
    reset_hosts "$1"
    head -n "$1" "$fleet_dir/hosts.list" | awk '{ print $3 }' >"$bench/addresses"
    stage=/var/tmp/tembrel-frt-agent
    measure ssh "$1" "$2" xargs -P "$2" -I ADDRESS sh -c "$(ssh_floor) \
'mkdir -p $stage && tar -xzf - -C $stage && $stage/$release/bin/install -i >/dev/null' \
<$tarball" <"$bench/addresses"
}

largest=0
for size in $sizes; do
    [ "$size" -le "$largest" ] || largest=$size
done
[ "$largest" -le 1000 ] || fleet_fail "at most 1000 hosts"
host_mb=${FLEET_BENCH_HOST_MB:-12}
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
[ "$((largest * host_mb))" -le "$available_mb" ] ||
    fleet_fail "$largest hosts at $host_mb MB each need more than the $available_mb MB available"
echo "== load before: $(cut -d ' ' -f 1-3 /proc/loadavg) ($(nproc) CPUs), $available_mb MB available"
echo "== starting $largest simulated hosts"
fleet_init "$bench/fleet"
n=0
while [ "$n" -lt "$largest" ]; do
    n=$((n + 1))
    fleet_add_host "$(printf 'h%03d' "$n")" tkc
done
fleet_wait
# The same key exchange as the plain ssh.
sed -i "s|^ssh_args = |ssh_args = -o KexAlgorithms=$kex |" "$fleet_dir/ansible.cfg"
echo "== key exchange on both sides: $kex"

round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    echo "== round $round of $rounds"
    for size in $sizes; do
        for forks in $fork_counts; do
            # Fresh runs first, each side in turn first, then the reruns on the hosts that
            # the last fresh run installed (by the play or by plain ssh: the same files).
            if [ $((round % 2)) = 1 ]; then
                order="play ssh rerun probe"
            else
                order="ssh play probe rerun"
            fi
            if [ "${FLEET_BENCH_COPY:-}" = 1 ]; then
                order="copy $order"
            fi
            for kind in $order; do
                "time_$kind" "$size" "$forks"
            done
        done
    done
done
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)
fleet_down

# The median of column $2 of file $1.
median() {
    awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "== figures ($rounds rounds, medians; $release; key exchange $kex; load after: $load_after)"
echo "forks hosts | fresh: play s, ssh s, ratio, CPU/host play, ssh, beyond | rerun: play s, probe s, ratio, CPU/host play, probe, beyond | load"
for forks in $fork_counts; do
    for size in $sizes; do
        printf '%s %s' "$forks" "$size"
        for kind in play ssh rerun probe; do
            printf ' %s %s' "$(median "$bench/results/$kind.$size.$forks" 1)" \
                "$(median "$bench/results/$kind.$size.$forks" 2)"
        done
        # The lowest and highest load average seen at these runs' starts and ends.
        cat "$bench/results/"*".$size.$forks" | awk '{ for (i = 3; i <= 4; i++) {
            if (lo == "" || $i < lo) lo = $i; if ($i > hi) hi = $i } } END { printf " %s-%s\n", lo, hi }'
    done
done | awk '
    { printf "%5d %5d | %6.1f %6.1f %4.2fx %.3f %.3f %+.3f | %6.1f %6.1f %4.2fx %.3f %.3f %+.3f | %s\n",
          $1, $2, $3, $5, $3 / $5, $4 / $2, $6 / $2, ($4 - $6) / $2,
          $7, $9, $7 / $9, $8 / $2, $10 / $2, ($8 - $10) / $2, $11
      if ($1 == f) {
          printf "%5d %d -> %d hosts, seconds a host added: fresh play %.3f, ssh %.3f; rerun %.3f, probe %.3f\n",
              $1, n, $2, ($3 - p) / ($2 - n), ($5 - s) / ($2 - n), ($7 - r) / ($2 - n),
              ($9 - q) / ($2 - n) }
      f = $1; n = $2; p = $3; s = $5; r = $7; q = $9 }'
if [ "${FLEET_BENCH_COPY:-}" = 1 ]; then
    for forks in $fork_counts; do
        for size in $sizes; do
            printf '%2d forks, %3d hosts: with Ansible'"'"'s copy %6.1f s, controller CPU a host %.3f s\n' \
                "$forks" "$size" "$(median "$bench/results/copy.$size.$forks" 1)" \
                "$(echo "$(median "$bench/results/copy.$size.$forks" 2) $size" | awk '{ print $1 / $2 }')"
        done
    done
fi
