#!/bin/sh
# The rollout with Ansible on a fleet of simulated TKC Linux hosts (tests/fleet/fleet.sh): 26
# hosts, each with its own network and mount namespace and sshd, 4 of them with the demo's
# refused profiles (old kernel, low disk), one whose /etc cannot be written. The real
# ansible-playbook, over ssh with 10 forks, runs the playbook shipped in the release tarball:
#   1. a check-only play: the release is staged and checked, nothing is installed;
#   2. the rollout: the good hosts get the release, the refused ones fail with the installer's
#      reason, stay untouched, and their logs are fetched; the host with the read-only /etc
#      passes the check and fails with the reason in the installer's result file;
#   3. the same play again: no change on any host;
#   4. an upgrade to a newer release;
#   5. a removal, and the removal again: no change.
# Everything it starts it stops, on every way out.
#
# usage: tests/fleet/run.sh BUILD_DIR      (as root; needs ansible-core, openssh, iproute2)
# It builds the release tarball in BUILD_DIR (target dist) and a newer release in
# BUILD_DIR/fleet-next; FLEET_TARBALL and FLEET_NEXT_TARBALL name ready ones instead.
# The plays' output and the hosts' state are kept when a check failed, or with FLEET_KEEP=1.
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: tests/fleet/run.sh BUILD_DIR" >&2
    exit 64
fi
top=$(cd "$(dirname "$0")/../.." && pwd -P)
fleet_here=$top/tests/fleet
build=$(cd "$1" && pwd -P)
if [ "$(id -u)" != 0 ]; then
    echo "tests/fleet/run.sh: run it as root (it makes namespaces and mounts)" >&2
    exit 1
fi
# shellcheck disable=SC1091 # checked on its own
. "$fleet_here/fleet.sh"

# The next release: the last number of the version, plus one.
next_version() {
    printf '%s\n' "$1" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }'
}

if [ -n "${FLEET_TARBALL:-}" ]; then
    tarball=$FLEET_TARBALL
else
    version=$(sed -n 's/^PRODUCT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fleet_fail "$build has no PRODUCT_VERSION in its cache"
    echo "== the release tarball $version"
    cmake --build "$build" --target dist >/dev/null
    tarball=$build/tembrel-frt-agent-$version.tar.gz
fi
release=$(basename "$tarball" .tar.gz)
version=${release#tembrel-frt-agent-}
if [ -n "${FLEET_NEXT_TARBALL:-}" ]; then
    next_tarball=$FLEET_NEXT_TARBALL
else
    next=$(next_version "$version")
    echo "== a newer release $next in $build/fleet-next"
    jobs=$(nproc 2>/dev/null || echo 2)
    [ "$jobs" -le 8 ] || jobs=8
    cmake -S "$top" -B "$build/fleet-next" -DPRODUCT_VERSION="$next" -DINSTALLER_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build/fleet-next" -j "$jobs" >/dev/null
    cmake --build "$build/fleet-next" --target dist >/dev/null
    next_tarball=$build/fleet-next/tembrel-frt-agent-$next.tar.gz
fi
next_release=$(basename "$next_tarball" .tar.gz)
next=${next_release#tembrel-frt-agent-}
for file in "$tarball" "$next_tarball"; do
    [ -f "$file" ] || fleet_fail "no release tarball $file"
done

# The hosts keep their changes in the test's folder, which must not lie under the file
# systems that they lay over.
case $build/ in
    /usr/* | /etc/* | /var/*) base=/tmp ;;
    *) base=$build ;;
esac
work=$(mktemp -d "$base/fleet.XXXXXX")
passed=0
failed=0
cleanup() {
    status=$?
    fleet_down
    if [ "$status" = 0 ] && [ "$failed" = 0 ] && [ "${FLEET_KEEP:-}" != 1 ]; then
        rm -rf -- "$work"
    else
        echo "fleet: the plays' output and the hosts' state are kept in $work" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

check() {
    # $1: what is shown; the rest: the command that shows it
    what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}

echo "== the playbook shipped in the release"
mkdir -p "$work/release"
tar -xzf "$tarball" -C "$work/release"
playbook=$work/release/$release/deploy/ansible/rollout.yml
check "the release tarball holds deploy/ansible as in the source tree" \
    diff -r "$top/deploy/ansible" "$work/release/$release/deploy/ansible"
[ -f "$playbook" ] || fleet_fail "the release tarball has no deploy/ansible/rollout.yml"

good="h01 h02 h03 h04 h05 h06 h07 h08 h09 h10 h11 h12 h13 h14 h15 h16 h17 h18 h19 h20 h21"
old_kernel="h22 h23"
low_disk="h24 h25"
refused="$old_kernel $low_disk"
broken=h26
echo "== starting 26 simulated hosts"
fleet_init "$work/fleet"
for host in $good; do
    profile=tkc
    if [ "$host" = h21 ]; then
        profile=selinux
    fi
    fleet_add_host "$host" "$profile"
done
for host in $old_kernel; do
    fleet_add_host "$host" old-kernel
done
for host in $low_disk; do
    fleet_add_host "$host" low-disk
done
fleet_add_host "$broken" read-only-etc
fleet_wait

play() {
    # $1: name, $2: the exit status wanted, then ansible-playbook's extra arguments
    name=$1
    want=$2
    shift 2
    echo "== play: $name"
    start=$(date +%s)
    status=0
    fleet_play -f 10 "$playbook" -e "tembrel_frt_agent_failed_logs=$work/logs/$name" "$@" \
        >"$work/$name.out" 2>&1 || status=$?
    echo "   $(($(date +%s) - start)) s, ansible-playbook exit status $status"
    out=$work/$name.out
    check "$name: ansible-playbook ends with $want (see $out)" [ "$status" = "$want" ]
}

# The play recap's count $2 (ok, changed, failed ...) for host $1.
recap() {
    awk -v host="$1" -v key="$2" '
        /^PLAY RECAP/ { recap = 1; next }
        recap && $1 == host {
            for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] }
        }' "$out"
}

# Host $1 is reported with changes (yes) or without (no), failed (yes) or not (no).
reported() {
    changed=$(recap "$1" changed)
    fails=$(recap "$1" failed)
    unreachable=$(recap "$1" unreachable)
    [ -n "$changed" ] && [ "$unreachable" = 0 ] || return 1
    { [ "$2" = yes ] && [ "$changed" -gt 0 ]; } || { [ "$2" = no ] && [ "$changed" = 0 ]; } ||
        return 1
    { [ "$3" = yes ] && [ "$fails" -gt 0 ]; } || { [ "$3" = no ] && [ "$fails" = 0 ]; }
}

# The release that host $1 has installed, from its installed marker ("none" without one).
installed() {
    # shellcheck disable=SC2016 # expanded on the host
    fleet_enter "$1" sh -c 'f=/usr/share/tembrel-frt-agent/Manifest
        if [ -f "$f" ]; then sed -n "s/^release //p" "$f"; else echo none; fi'
}

# No file of the product on host $1.
untouched() {
    fleet_enter "$1" sh -c '! ls -d /usr/share/tembrel-frt-agent /usr/share/doc/tembrel-frt-agent \
        /etc/tembrel-frt-agent 2>/dev/null | grep -q .'
}

# The play's output names the reason $2 for host $1's failure.
failed_with() {
    grep -F "fatal: [$1]: FAILED!" "$out" | grep -q -F -- "$2"
}

# Host $1 failed in the task named $2, with a message.
failed_in() {
    awk -v host="$1" -v task="$2" '
        /^TASK \[/ { current = index($0, task) > 0 }
        current && index($0, "fatal: [" host "]: FAILED!") == 1 && /"msg": "[^"]/ { found = 1 }
        END { exit !found }' "$out"
}

# The play's output shows the text $2 in a message for host $1.
said() {
    grep -A 4 -F "ok: [$1] =>" "$out" | grep -q -F -- "$2"
}

# The installed program's change time and inode on host $1: the same after a play that left
# the host as it was.
stamp() {
    fleet_enter "$1" stat -c '%i %Z' /usr/share/tembrel-frt-agent/bin/frt-agent 2>/dev/null
}

refused_as_expected() {
    # $1: play name, $2: whether the hosts report changes (the release staged: yes)
    for host in $old_kernel; do
        check "$1: $host failed" reported "$host" "$2" yes
        check "$1: $host failed for its kernel" \
            failed_with "$host" "The currently installed kernels are not supported"
    done
    for host in $low_disk; do
        check "$1: $host failed" reported "$host" "$2" yes
        check "$1: $host failed for its disk space" failed_with "$host" "Not enough disk space on"
    done
    for host in $refused; do
        check "$1: $host has no file of the product" untouched "$host"
        check "$1: the log of $host was fetched" test -s "$work/logs/$1/$host.log"
    done
}

play check-only 2 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_check_only=true
for host in $good; do
    check "check-only: $host not failed" reported "$host" yes no
    check "check-only: $host would install" said "$host" "would install $version"
    check "check-only: nothing installed on $host" untouched "$host"
    check "check-only: $host has the release unpacked" \
        fleet_enter "$host" test -x "/var/tmp/tembrel-frt-agent/$release/bin/install"
done
refused_as_expected check-only yes
check "check-only: $broken would install" said "$broken" "would install $version"

play install 2 -e "tembrel_frt_agent_tarball=$tarball"
for host in $good; do
    check "install: $host changed, not failed" reported "$host" yes no
    check "install: $host has $version" [ "$(installed "$host")" = "$version" ]
    stamp "$host" >"$work/$host.stamp" || :
done
check "install: the SELinux warning is shown for h21" said h21 selinux
refused_as_expected install no
check "install: $broken failed, nothing changed" reported "$broken" no yes
check "install: $broken failed with the installer's result" \
    failed_in "$broken" "Stop where the installer did not complete"
check "install: the log of $broken was fetched" test -s "$work/logs/install/$broken.log"

play install-again 2 -e "tembrel_frt_agent_tarball=$tarball"
for host in $good; do
    check "install-again: $host unchanged" reported "$host" no no
    check "install-again: $host has $version" [ "$(installed "$host")" = "$version" ]
    check "install-again: the product's files on $host were not touched" \
        [ "$(stamp "$host")" = "$(cat "$work/$host.stamp")" ]
done
refused_as_expected install-again no
check "install-again: $broken failed again, nothing changed" reported "$broken" no yes

play upgrade 2 -e "tembrel_frt_agent_tarball=$next_tarball"
for host in $good; do
    check "upgrade: $host changed, not failed" reported "$host" yes no
    check "upgrade: $host has $next" [ "$(installed "$host")" = "$next" ]
done
refused_as_expected upgrade yes
check "upgrade: $broken failed" reported "$broken" yes yes

play remove 0 -e "tembrel_frt_agent_tarball=$next_tarball" -e tembrel_frt_agent_state=absent
for host in $good; do
    check "remove: $host changed, not failed" reported "$host" yes no
    check "remove: $host has no file of the product" untouched "$host"
done
for host in $refused $broken; do
    check "remove: $host had nothing to remove" reported "$host" no no
done

play remove-again 0 -e "tembrel_frt_agent_tarball=$next_tarball" -e tembrel_frt_agent_state=absent
for host in $good $refused $broken; do
    check "remove-again: $host unchanged" reported "$host" no no
done

echo "fleet: $passed passed, $failed failed"
[ "$failed" = 0 ]
