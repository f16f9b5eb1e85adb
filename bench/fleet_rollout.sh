#!/bin/sh
# The rollout's cost on a fleet of simulated TKC Linux hosts (tests/fleet/fleet.sh); never part
# of the tests. For 10, 20 and 50 fresh hosts, at 10 forks:
#   - the wall time of the rollout play (deploy/ansible/rollout.yml: copy, unpack, --check,
#     install, result files), against the fastest honest way to do the same over ssh: one ssh
#     per host, 10 at a time (xargs -P 10), that streams the tarball into tar and runs
#     bin/install -i;
#   - how each grows with the number of hosts (seconds per host added);
#   - the installer's own share of one host's time: its --check and install runs (their
#     durations as the play reports them) against the whole play on a single host.
# Sizes and references are interleaved over ROUNDS rounds (default 3); figures are medians.
#
# usage: bench/fleet_rollout.sh BUILD_DIR [ROUNDS]    (as root; FLEET_TARBALL names a tarball
#                                                      instead of building BUILD_DIR's dist)
set -eu

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bench/fleet_rollout.sh BUILD_DIR [ROUNDS]" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(cd "$1" && pwd -P)
rounds=${2:-3}
forks=10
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

# Seconds since the epoch, to the millisecond.
now() {
    date +%s.%N | cut -c1-14
}

# A fresh fleet of $1 good hosts.
fresh_fleet() {
    fleet_down
    rm -rf -- "$bench/fleet"
    mkdir "$bench/fleet"
    fleet_init "$bench/fleet"
    n=0
    while [ "$n" -lt "$1" ]; do
        n=$((n + 1))
        fleet_add_host "$(printf 'h%02d' "$n")" tkc
    done
    fleet_wait
}

# Rolls the release out with the playbook; appends the wall time to results/play.$1 and each
# host's installer time (--check plus -i) to results/installer.$1.
time_play() {
    start=$(now)
    fleet_play -v -f "$forks" "$playbook" -e "tembrel_frt_agent_tarball=$tarball" \
        -e "tembrel_frt_agent_failed_logs=$bench/failed" >"$bench/play.out" 2>&1 ||
        { tail -n 40 "$bench/play.out" >&2; fleet_fail "the play failed on $1 hosts"; }
    end=$(now)
    echo "$end $start" | awk '{ printf "%.3f\n", $1 - $2 }' >>"$bench/results/play.$1"
    python3 - "$bench/play.out" >>"$bench/results/installer.$1" <<'EOF'
import json, re, sys
task = ""
total = {}
for line in open(sys.argv[1]):
    if line.startswith("TASK ["):
        task = line
        continue
    m = re.match(r"^(ok|changed): \[(\S+)\] => (\{.*\})$", line)
    if m and ("Ask the installer" in task or "Install or upgrade" in task):
        h, m_, s = json.loads(m.group(3))["delta"].split(":")
        total[m.group(2)] = total.get(m.group(2), 0) + int(h) * 3600 + int(m_) * 60 + float(s)
for host in sorted(total):
    print("%.3f" % total[host])
EOF
}

# The same rollout with bare ssh, $forks hosts at a time; appends the wall time to
# results/ssh.$1.
# shellcheck disable=SC2154 # fleet_dir and fleet_ctl are set by fleet_init
time_ssh() {
    awk '{ print $3 }' "$fleet_dir/hosts.list" >"$bench/addresses"
    stage=/var/tmp/tembrel-frt-agent
    start=$(now)
    ip netns exec "$fleet_ctl" env HOME="$fleet_dir/home" xargs -P "$forks" -I ADDRESS \
        sh -c "ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=yes \
-o UserKnownHostsFile=$fleet_dir/ssh/known_hosts -o GlobalKnownHostsFile=/dev/null \
-i $fleet_dir/ssh/client_key root@ADDRESS 'mkdir -p $stage && tar -xzf - -C $stage && \
$stage/$release/bin/install -i >/dev/null' <$tarball" <"$bench/addresses" ||
        fleet_fail "the ssh rollout failed on $1 hosts"
    end=$(now)
    echo "$end $start" | awk '{ printf "%.3f\n", $1 - $2 }' >>"$bench/results/ssh.$1"
}

round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    for size in 1 10 20 50; do
        echo "== round $round: $size hosts"
        fresh_fleet "$size"
        time_play "$size"
        if [ "$size" != 1 ]; then
            fresh_fleet "$size"
            time_ssh "$size"
        fi
    done
done
fleet_down

median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
        else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "== figures ($rounds rounds, medians; $forks forks; $release)"
for size in 10 20 50; do
    printf '%s %s %s %s\n' "$size" "$(median "$bench/results/play.$size")" \
        "$(median "$bench/results/ssh.$size")" "$(median "$bench/results/installer.$size")"
done | awk '
    { n[NR] = $1; play[NR] = $2; ssh[NR] = $3; inst[NR] = $4
      printf "%2d hosts: rollout play %6.1f s (%.2f s a host), bare ssh %5.1f s: play/ssh %.1fx;" \
          " installer %.2f s a host\n", $1, $2, $2 / $1, $3, $2 / $3, $4 }
    END {
        printf "growth, 10 -> 20 -> 50 hosts: play +%.2f s, +%.2f s a host added;" \
            " bare ssh +%.2f s, +%.2f s a host added\n", (play[2] - play[1]) / (n[2] - n[1]),
            (play[3] - play[2]) / (n[3] - n[2]), (ssh[2] - ssh[1]) / (n[2] - n[1]),
            (ssh[3] - ssh[2]) / (n[3] - n[2])
    }'
one=$(median "$bench/results/play.1")
inst=$(median "$bench/results/installer.1")
awk -v one="$one" -v inst="$inst" 'BEGIN {
    printf " 1 host:  rollout play %.2f s, of it the installer (--check and -i) %.2f s: %.0f%%\n",
        one, inst, inst / one * 100 }'
