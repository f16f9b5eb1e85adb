#!/bin/sh
# The rollout with Ansible on a fleet of simulated TKC Linux hosts (tests/fleet/fleet.sh): 29
# hosts, each with its own network and mount namespace and sshd. 17 are good (one with SELinux
# enforcing), 4 have the demo's refused profiles (old kernel, low disk), one cannot write its
# /etc (the check passes, the installation fails), one has a /var too small to unpack the
# release until the test grows it, one has its installer killed while the back-end goes on,
# one has its back-end killed halfway (the job left unfinished), one runs a newer release than
# the tarball's, one cannot be reached (its sshd is stopped), one loses its link during its
# first installation (then its sshd is stopped as well), and one has its first upgrade killed,
# installer and back-end at once, once the old release was moved aside.
# The real ansible-playbook, over ssh with 10 forks and the role's ansible.cfg ssh settings,
# runs the playbook shipped in the release tarball, which ansible-lint finds clean (production
# profile, offline); every play writes its fleet report, which the checks read:
#   0. the newer release on one host, a canary of one within the --limit, beside the host whose
#      link drops mid-task: that one unreachable, the rest done; bad variables refused, each by
#      its name, before anything is copied;
#   1. Ansible's --check --diff: nothing changes on any host, the diff and the report say what
#      would change, the newer host is refused as a downgrade, the small /var (made smaller)
#      fails for the copy of the tarball, with the disk's reason;
#   2. --tags stage: the release staged and checked, nothing installed; the small /var fails
#      with tar's message; --tags check and tembrel_frt_agent_check_only on a host each say
#      what would be done and install nothing; then /var is grown, two staged releases are damaged and a stale
#      result file is left where the killed host's installer writes its own;
#   3. the rollout: the good hosts installed, the damaged releases staged again, the small /var
#      converged, the killed installer's host reported installed (not the stale result), the
#      refused ones failed with the installer's reason and untouched, their logs fetched, the
#      read-only /etc failed with the installer's reason once, the downgrade refused, the
#      killed back-end's host failed, with nothing installed and no job left unfinished (its
#      installer ran the back-end's recovery);
#   4. the same play again: no change on any host, each done after one probe, but the killed
#      back-end's host, which is installed; the upgrade killed with its old release aside: the
#      host failed, its release unknown and why, in the run, in check mode and in the rerun
#      that upgrades it; drift found (check mode and not) and repaired; a release whose signature does
#      not match the public key, or that has none, is refused on the controller; a tampered
#      release that the installer's check refuses changes nothing; a canary that fails stops
#      its rollout;
#   5. an upgrade with a canary of two and batches of 6 that may lose 30 %: the batch with 3
#      refused hosts of 6 is the last one;
#   6. the rollback to the first release (downgrades allowed), older staging removed;
#   7. a removal, and the removal again: no change, no staged release left.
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
command -v python3 >/dev/null 2>&1 || fleet_fail "python3 is not installed"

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
    diff -r -x __pycache__ "$top/deploy/ansible" "$work/release/$release/deploy/ansible"
[ -f "$playbook" ] || fleet_fail "the release tarball has no deploy/ansible/rollout.yml"

echo "== ansible-lint, production profile, offline"
lint() {
    command -v ansible-lint >/dev/null 2>&1 || { echo "ansible-lint is not installed" >&2; return 1; }
    mkdir -p "$work/lint/home" "$work/lint/ansible"
    (cd "$(dirname "$playbook")" && HOME=$work/lint/home ANSIBLE_HOME=$work/lint/ansible \
        ansible-lint --offline --profile production --nocolor) >"$work/lint.out" 2>&1
}
check "ansible-lint finds the role and the playbook clean (see $work/lint.out)" lint

good="h01 h02 h03 h04 h05 h06 h07 h08 h09 h10 h11 h12 h13 h14 h15 h16 h17"
old_kernel="h18 h19"
low_disk="h20 h21"
refused="$old_kernel $low_disk"
broken=h22
small_var=h23
killed=h24
newer=h25
down=h26
interrupted=h27
dropped=h28
killed_upgrade=h29
reachable="$good $refused $broken $small_var $killed $newer $interrupted $killed_upgrade"
echo "== starting 29 simulated hosts"
fleet_init "$work/fleet"
for host in $good; do
    profile=tkc
    if [ "$host" = h17 ]; then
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
fleet_add_host "$small_var" small-var
fleet_add_host "$killed" kill-installer
fleet_add_host "$newer" tkc
fleet_add_host "$down" tkc
fleet_add_host "$interrupted" kill-backend
fleet_add_host "$dropped" drop-link
fleet_add_host "$killed_upgrade" kill-upgrade
fleet_wait
fleet_stop_host "$down"
# shellcheck disable=SC2154 # set by fleet_init
printf '\n[canary_fails]\nh18\nh03\nh04\n' >>"$fleet_dir/inventory"

play() {
    # $1: name, $2: the exit status wanted, then ansible-playbook's extra arguments
    play_name=$1
    want=$2
    shift 2
    echo "== play: $play_name"
    start=$(date +%s)
    status=0
    fleet_play -f 10 "$playbook" -e "tembrel_frt_agent_failed_logs=$work/logs/$play_name" "$@" \
        >"$work/$play_name.out" 2>&1 || status=$?
    echo "   $(($(date +%s) - start)) s, ansible-playbook exit status $status"
    out=$work/$play_name.out
    # The report is written beside the playbook; each play's is kept.
    mkdir -p "$work/reports/$play_name"
    for file in "$(dirname "$playbook")"/fleet-report.*; do
        [ ! -e "$file" ] || mv "$file" "$work/reports/$play_name/"
    done
    report=$work/reports/$play_name/fleet-report.json
    table=$work/$play_name.report
    check "$play_name: ansible-playbook ends with $want (see $out)" [ "$status" = "$want" ]
    # The report as lines of tab-separated fields: host, outcome, before, after, log, reason,
    # warnings (joined by " | "); a reason of several lines is put on one.
    python3 - "$report" >"$table" <<'EOF' || : >"$table"
import json, sys
for row in json.load(open(sys.argv[1]))["hosts"]:
    row["warnings"] = " | ".join(row["warnings"])
    print("\t".join("-" if row[key] is None else " ".join(str(row[key]).split())
                    for key in ("host", "outcome", "release_before", "release_after", "log",
                                "reason", "warnings")))
EOF
}

# The report's field $2 (outcome, before, after, log, reason, warnings) for host $1.
field() {
    awk -F '\t' -v host="$1" -v key="$2" '
        BEGIN { n["outcome"] = 2; n["before"] = 3; n["after"] = 4; n["log"] = 5; n["reason"] = 6
                n["warnings"] = 7 }
        $1 == host { print $n[key] }' "$table"
}

# Host $1's outcome in the report is $2.
outcome_is() {
    [ "$(field "$1" outcome)" = "$2" ]
}

# Host $1's warnings in the report hold the text $2.
warned() {
    field "$1" warnings | grep -q -F -- "$2"
}

# Host $1's reason in the report holds the text $2.
reason_has() {
    field "$1" reason | grep -q -F -- "$2"
}

# Host $1's reason in the report does not hold the text $2.
reason_lacks() {
    ! reason_has "$1" "$2"
}

# The play recap's count $2 (ok, changed, failed ...) for host $1.
recap() {
    awk -v host="$1" -v key="$2" '
        /^PLAY RECAP/ { recap = 1; next }
        recap && $1 == host {
            for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] }
        }' "$out"
}

# Host $1 is in the recap with changes (yes) or without (no), failed (yes) or not (no).
reported() {
    changed=$(recap "$1" changed)
    fails=$(recap "$1" failed)
    [ -n "$changed" ] || return 1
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

# Everything under the places a rollout may change on host $1, with sizes and times.
snapshot() {
    # shellcheck disable=SC2016 # expanded on the host
    fleet_enter "$1" sh -c 'find /var/tmp -maxdepth 1 -name "*tembrel-frt-agent*" -print |
        xargs -r -I PATH find PATH /var/log/tembrel-frt-agent.log /var/lib/tembrel-frt-agent \
            /usr/share/tembrel-frt-agent /etc/tembrel-frt-agent -printf "%p %y %s %T@\n" \
            2>/dev/null | sort'
}

# The file $2 of host $1's staged release is the tarball's.
staged_whole() {
    same_file "$1" "/var/tmp/tembrel-frt-agent/$release/$2" "$work/release/$release/$2"
}

# The installed program's change time and inode on host $1: the same after a play that left
# the host as it was.
stamp() {
    fleet_enter "$1" stat -c '%i %Z' /usr/share/tembrel-frt-agent/bin/frt-agent 2>/dev/null
}

# Every host of the fleet is a line of the report's table, the unreachable ones as such.
all_listed() {
    for host in $reachable $down $dropped; do
        grep -q "^$host " "$work/reports/$play_name/fleet-report.txt" || return 1
    done
    outcome_is "$down" unreachable && outcome_is "$dropped" unreachable
}

# The report lists exactly the hosts $@, in this order.
listed_are() {
    [ "$(cut -f 1 "$table" | tr '\n' ' ')" = "$* " ]
}

# The first line of host $1's reason in the report is $2 (or begins with it).
cause_is() {
    python3 - "$report" "$1" "$2" <<'EOF'
import json, sys
rows = {row["host"]: row for row in json.load(open(sys.argv[1]))["hosts"]}
sys.exit(0 if (rows[sys.argv[2]]["reason"] or "").splitlines()[0].startswith(sys.argv[3]) else 1)
EOF
}

# The hosts of the play's canary play, as they appear in its output.
canary_ran() {
    awk '/^PLAY \[/ { canary = /to the canary hosts/ } canary && /^(ok|changed|fatal): \[/ { print }' "$out" |
        sed 's/^[a-z]*: \[\([^]]*\)\].*/\1/' | sort -u | tr '\n' ' '
}

# Nothing of the release $2 is in host $1's stage folder (no folder, tarball, upload or result).
not_staged() {
    ! fleet_enter "$1" ls -a /var/tmp/tembrel-frt-agent 2>/dev/null | grep -q -F -- "$2"
}

# Host $1's file $2 is the same as the file $3 here.
same_file() {
    fleet_enter "$1" cat "$2" | cmp -s - "$3"
}

# The size of host $1's installer log.
log_size() {
    fleet_enter "$1" stat -c %s /var/log/tembrel-frt-agent.log 2>/dev/null || echo none
}

refused_as_expected() {
    for host in $old_kernel; do
        check "$play_name: $host refused" outcome_is "$host" refused
        check "$play_name: $host refused for its kernel" \
            reason_has "$host" "The currently installed kernels are not supported"
    done
    for host in $low_disk; do
        check "$play_name: $host refused" outcome_is "$host" refused
        check "$play_name: $host refused for its disk space" reason_has "$host" "Not enough disk space on"
    done
    for host in $refused; do
        check "$play_name: $host failed in the recap" reported "$host" no yes
        check "$play_name: $host has no file of the product" untouched "$host"
        check "$play_name: the log of $host was fetched" test -s "$work/logs/$play_name/$host.log"
        check "$play_name: the report says the log of $host was fetched" \
            [ "$(field "$host" log)" = "$work/logs/$play_name/$host.log" ]
    done
}

# The newer release on one host, a canary within the --limit; beside it the host whose link
# drops during its installation: ssh's keep-alives give it up, the play goes on and ends.
play newer 4 --limit "$newer,$dropped" -e "tembrel_frt_agent_tarball=$next_tarball" \
    -e tembrel_frt_agent_canary=1
check "newer: $newer has $next" [ "$(installed "$newer")" = "$next" ]
check "newer: the canary play ran $newer, the first targeted host, alone" [ "$(canary_ran)" = "$newer " ]
check "newer: the report lists the targeted hosts only" listed_are "$newer" "$dropped"
check "newer: $dropped, whose link dropped mid-task, unreachable" outcome_is "$dropped" unreachable
check "newer: its link did drop during the installation" \
    fleet_enter "$dropped" test -e /var/lib/fleet-link-dropped
fleet_enter "$dropped" ip link set eth0 up
fleet_stop_host "$dropped"

# Bad values: refused by their names on the controller, before anything is copied.
for setting in state=gone serial=abc serial=0 canary=two canary=-1 canary=0.5 \
    max_fail_percentage=101 task_timeout=soon allow_downgrade=perhaps; do
    name=tembrel_frt_agent_${setting%%=*}
    play "bad-${setting%%=*}-$(printf '%s' "${setting#*=}" | tr -c 'a-z0-9' _)" 2 --limit h01,h02 \
        -e "tembrel_frt_agent_tarball=$tarball" -e "tembrel_frt_agent_$setting"
    check "$play_name: refused, naming $name" reason_has h01 "$name"
    check "$play_name: no Unexpected Exception" sh -c "! grep -q 'Unexpected Exception' '$out'"
    check "$play_name: both targeted hosts in the report" listed_are h01 h02
    check "$play_name: nothing was copied" not_staged h01 tembrel-frt-agent
done

# The small /var smaller still: the tarball itself does not fit.
fleet_enter "$small_var" mount -o remount,size=256k /var/lib/fleet-small-var
for host in $reachable; do
    snapshot "$host" >"$work/$host.before-check"
done
play check-mode 4 --check --diff -e "tembrel_frt_agent_tarball=$tarball"
for host in $reachable; do
    snapshot "$host" >"$work/$host.after-check"
    check "check-mode: nothing changed on $host" cmp -s "$work/$host.before-check" \
        "$work/$host.after-check"
done
for host in $good $broken $killed $interrupted $killed_upgrade; do
    check "check-mode: $host would install" outcome_is "$host" "would install"
    check "check-mode: $host changed in the recap, not failed" reported "$host" yes no
done
check "check-mode: the diff names the release" grep -q -x -F -- "+release: $version" "$out"
refused_as_expected
check "check-mode: $newer refused as a downgrade" outcome_is "$newer" refused
check "check-mode: $newer's reason names the downgrade" \
    reason_has "$newer" "a downgrade from $next to $version"
check "check-mode: $small_var failed for the copy" reason_has "$small_var" "cannot copy"
check "check-mode: the copy's reason is the disk's" reason_has "$small_var" "No space left on device"
fleet_enter "$small_var" mount -o remount,size=1m /var/lib/fleet-small-var
check "check-mode: the report lists every host, $down unreachable" all_listed

play stage 4 --tags stage -e "tembrel_frt_agent_tarball=$tarball"
for host in $good $broken $killed $interrupted $killed_upgrade; do
    check "stage: $host staged" outcome_is "$host" staged
    check "stage: nothing installed on $host" untouched "$host"
    check "stage: $host has the release unpacked" \
        fleet_enter "$host" test -x "/var/tmp/tembrel-frt-agent/$release/bin/install"
done
check "stage: $small_var failed" reported "$small_var" no yes
check "stage: $small_var failed with tar's message" reason_has "$small_var" "cannot unpack"
check "stage: tar said what it lacked" reason_has "$small_var" "tar: "
check "stage: nothing is left of the cut-short unpack on $small_var" \
    fleet_enter "$small_var" sh -c "! ls -d /var/tmp/tembrel-frt-agent/$release \
        /var/tmp/tembrel-frt-agent/.$release.* 2>/dev/null | grep -q ."

play check-tags 0 --tags check --limit h03 -e "tembrel_frt_agent_tarball=$tarball"
play check-only 0 --limit h04 -e "tembrel_frt_agent_tarball=$tarball" \
    -e tembrel_frt_agent_check_only=true
for host in h03 h04; do
    table=$work/check-tags.report
    [ "$host" = h03 ] || table=$work/check-only.report
    check "check-tags, check-only: $host would install" outcome_is "$host" "would install"
    check "check-tags, check-only: nothing installed on $host" untouched "$host"
done

# /var grown; one staged release without a file, one with a cut-short program; the result
# file of an earlier run where the killed installer writes its own.
fleet_enter "$small_var" mount -o remount,size=64m /var/lib/fleet-small-var
fleet_enter h01 rm "/var/tmp/tembrel-frt-agent/$release/installer-cli"
fleet_enter h02 truncate -s 4096 "/var/tmp/tembrel-frt-agent/$release/bin/install"
fleet_enter "$killed" sh -c "cat >/var/tmp/tembrel-frt-agent/$release.result.json" <<EOF
{"product": "Tembrel Ferrant for Containers", "version": "$version", "action": "install",
 "outcome": "failed", "exit_status": 1, "installed_before": null, "installed_after": null,
 "reason": "the stale result of an earlier run", "optional_packages_missing": [],
 "log": "/var/log/tembrel-frt-agent.log"}
EOF

play install 4 -e "tembrel_frt_agent_tarball=$tarball"
for host in $good $small_var $killed $killed_upgrade; do
    check "install: $host installed" outcome_is "$host" installed
    check "install: $host changed, not failed" reported "$host" yes no
    check "install: $host has $version" [ "$(installed "$host")" = "$version" ]
    check "install: the report says $host has $version" [ "$(field "$host" after)" = "$version" ]
    check "install: the report says $host had none" [ "$(field "$host" before)" = none ]
    stamp "$host" >"$work/$host.stamp" || :
    log_size "$host" >"$work/$host.log-size"
done
check "install: the report says unreachable $down's release is unknown" \
    [ "$(field "$down" before) $(field "$down" after)" = "unknown unknown" ]
for host in h01 h02; do
    for file in installer-cli bin/install; do
        check "install: the damaged release on $host was staged again ($file)" \
            staged_whole "$host" "$file"
    done
done
check "install: the SELinux warning is shown" grep -q -F "[WARNING]: selinux:" "$out"
check "install: the killed installer is said" grep -q -F "wrote no result file" "$out"
check "install: the stale result file was not taken" sh -c "! grep -q -F 'stale result' \
    '$out' '$report'"
refused_as_expected
check "install: $broken failed, nothing changed" reported "$broken" no yes
check "install: $broken failed with the installer's reason" \
    reason_has "$broken" "Error during configuration"
check "install: $broken's reason says what the back-end found" \
    reason_has "$broken" "Read-only file system"
check "install: $broken's reason is said once" [ "$(grep -F "fatal: [$broken]" "$out" |
    grep -o -F "Error during configuration" | wc -l)" = 1 ]
check "install: the first line of $broken's reason is the cause" \
    cause_is "$broken" "Error during configuration"
check "install: the log of $broken was fetched" test -s "$work/logs/install/$broken.log"
check "install: $newer refused as a downgrade" outcome_is "$newer" refused
check "install: $newer's reason names the downgrade" \
    reason_has "$newer" "a downgrade from $next to $version"
check "install: $newer still has $next" [ "$(installed "$newer")" = "$next" ]
check "install: the report lists every host, $down unreachable" all_listed
check "install: $interrupted, whose back-end was killed, failed" outcome_is "$interrupted" failed
check "install: $interrupted has no release" [ "$(installed "$interrupted")" = none ]
check "install: $interrupted's reason says the back-end was killed" \
    reason_has "$interrupted" "the back-end was killed by SIGKILL"
check "install: the log of $interrupted was fetched" test -s "$work/logs/install/$interrupted.log"
# The installer ran the back-end's recovery before its error: no job is left unfinished.
check "install: the report says $interrupted has none" [ "$(field "$interrupted" after)" = none ]
check "install: $interrupted's journal holds no unfinished job" \
    reason_lacks "$interrupted" "holds an unfinished job"

play interrupted-check 0 --check --limit "$interrupted" -e "tembrel_frt_agent_tarball=$tarball"
check "interrupted-check: $interrupted would install" outcome_is "$interrupted" "would install"
check "interrupted-check: the report says it has none" [ "$(field "$interrupted" before)" = none ]

play install-again 4 -e "tembrel_frt_agent_tarball=$tarball"
for host in $good $small_var $killed $killed_upgrade; do
    check "install-again: $host unchanged" outcome_is "$host" unchanged
    check "install-again: $host not changed in the recap" reported "$host" no no
    check "install-again: the product's files on $host were not touched" \
        [ "$(stamp "$host")" = "$(cat "$work/$host.stamp")" ]
    check "install-again: $host done after the probe (no check in its log)" \
        [ "$(log_size "$host")" = "$(cat "$work/$host.log-size")" ]
done
refused_as_expected
check "install-again: $interrupted installed" outcome_is "$interrupted" installed
check "install-again: $interrupted has $version" [ "$(installed "$interrupted")" = "$version" ]

# The upgrade killed, installer and back-end at once, when its first back-end run had moved the
# old release aside: nothing could recover the job, the journal holds it and the marker still
# names the old release. Every read of the host's state says the release is unknown, and why,
# until a run of the installer undoes or finishes the job.
journal=/var/lib/tembrel-frt-agent/journal
play upgrade-killed 2 --limit "$killed_upgrade" -e "tembrel_frt_agent_tarball=$next_tarball"
check "upgrade-killed: the upgrade was killed with its job unfinished" \
    fleet_enter "$killed_upgrade" test -e /var/lib/fleet-upgrade-killed -a -e "$journal"
check "upgrade-killed: $killed_upgrade failed" outcome_is "$killed_upgrade" failed
check "upgrade-killed: the report says it had $version" \
    [ "$(field "$killed_upgrade" before)" = "$version" ]
check "upgrade-killed: the report says its release is now unknown" \
    [ "$(field "$killed_upgrade" after)" = unknown ]
check "upgrade-killed: the first line of the reason is the killed installer" \
    cause_is "$killed_upgrade" "the installer was killed by SIGKILL"
check "upgrade-killed: the reason says the journal holds an unfinished job" \
    reason_has "$killed_upgrade" "$journal holds an unfinished job"
check "upgrade-killed: the reason does not say the host has $version" \
    reason_lacks "$killed_upgrade" "the host has $version"
play upgrade-killed-check 0 --check --limit "$killed_upgrade" \
    -e "tembrel_frt_agent_tarball=$next_tarball"
check "upgrade-killed-check: $killed_upgrade would upgrade" \
    outcome_is "$killed_upgrade" "would upgrade"
check "upgrade-killed-check: the report says its release is unknown" \
    [ "$(field "$killed_upgrade" before)" = unknown ]
check "upgrade-killed-check: and why" reason_has "$killed_upgrade" "$journal holds an unfinished job"
check "upgrade-killed-check: the job is still there" fleet_enter "$killed_upgrade" test -e "$journal"
play upgrade-killed-again 0 --limit "$killed_upgrade" -e "tembrel_frt_agent_tarball=$next_tarball"
check "upgrade-killed-again: $killed_upgrade upgraded" outcome_is "$killed_upgrade" upgraded
check "upgrade-killed-again: the report says it was unknown" \
    [ "$(field "$killed_upgrade" before)" = unknown ]
check "upgrade-killed-again: and why" reason_has "$killed_upgrade" "$journal holds an unfinished job"
check "upgrade-killed-again: the report says it has $next" \
    [ "$(field "$killed_upgrade" after)" = "$next" ]
check "upgrade-killed-again: $killed_upgrade has $next" [ "$(installed "$killed_upgrade")" = "$next" ]
check "upgrade-killed-again: no job is left" fleet_enter "$killed_upgrade" test ! -e "$journal"

# Drift: an installed file of h05 changed, its configuration edited. Check mode and a run
# without repair report it and change nothing; with repair the release goes in again.
defaults=/usr/share/tembrel-frt-agent/agent.defaults
conf=/etc/tembrel-frt-agent/agent.conf
fleet_enter h05 sh -c "echo planted >>$defaults && echo 'log_level = debug' >>$conf"
fleet_enter h05 cat "$conf" >"$work/h05.conf"
play drift-check 0 --check --limit h05,h06 -e "tembrel_frt_agent_tarball=$tarball"
check "drift-check: h05 drifted" outcome_is h05 drifted
check "drift-check: the check names the changed file" warned h05 "$defaults (changed)"
check "drift-check: h06 unchanged" outcome_is h06 unchanged
play drift 0 --limit h05 -e "tembrel_frt_agent_tarball=$tarball"
check "drift: h05 drifted, not changed" outcome_is h05 drifted
check "drift: the changed file stays" fleet_enter h05 grep -q planted "$defaults"
play repair 0 --limit h05 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_repair=true
check "repair: h05 repaired" outcome_is h05 repaired
check "repair: h05 changed in the recap" reported h05 yes no
check "repair: the changed file is the release's again" \
    same_file h05 "$defaults" "$work/release/$release/product/share/agent.defaults"
check "repair: the edited configuration is kept" same_file h05 "$conf" "$work/h05.conf"
play repair-again 0 --limit h05 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_repair=true
check "repair-again: h05 unchanged" outcome_is h05 unchanged
# The configuration as shipped again, so that a removal leaves no .rpmsave of it.
fleet_enter h05 sh -c "cat >$conf" <"$work/release/$release/product/etc/agent.conf"

# The signature, checked on the controller with the maker's public key: SHA256SUMS signed
# beside the tarball passes; another key, or a release that has no signature, is refused before
# anything is copied.
mkdir -p "$work/signed"
cp "$next_tarball" "$work/signed/"
for key in maker other; do
    minisign -G -W -p "$work/signed/$key.pub" -s "$work/signed/$key.key" >/dev/null
done
(cd "$work/signed" && sha256sum "$next_release.tar.gz" >SHA256SUMS &&
    minisign -S -s maker.key -m SHA256SUMS -t "$next_release" >/dev/null)
signed=$work/signed/$next_release.tar.gz
play signed 0 --check --limit h01 -e "tembrel_frt_agent_tarball=$signed" \
    -e "tembrel_frt_agent_public_key=$(tail -n 1 "$work/signed/maker.pub")"
check "signed: h01 would upgrade" outcome_is h01 "would upgrade"
play signed-other-key 2 --limit h01 -e "tembrel_frt_agent_tarball=$signed" \
    -e "tembrel_frt_agent_public_key=$(tail -n 1 "$work/signed/other.pub")"
check "signed-other-key: h01 refused" outcome_is h01 refused
check "signed-other-key: for the key" reason_has h01 "is signed with another key"
check "signed-other-key: nothing was copied" not_staged h01 "$next_release"

# and the installer's check refuses it ("fail medium: ...") before anything changes.
mkdir -p "$work/tampered"
tar -xzf "$next_tarball" -C "$work/tampered"
rm "$work/tampered/$next_release/LICENSE"
(
    cd "$work/tampered/$next_release"
    find . -type f ! -path ./share/release/files.sha256 ! -path ./share/release/files.sha256.minisig |
        LC_ALL=C sort | xargs sha256sum >"$work/tampered/files.sha256"
    mv "$work/tampered/files.sha256" share/release/files.sha256
)
tar -czf "$work/tampered/$next_release.tar.gz" -C "$work/tampered" "$next_release"
play unsigned 2 --limit h01 -e "tembrel_frt_agent_tarball=$work/tampered/$next_release.tar.gz" \
    -e "tembrel_frt_agent_public_key=$(tail -n 1 "$work/signed/maker.pub")"
check "unsigned: h01 refused" outcome_is h01 refused
check "unsigned: for the missing signature" reason_has h01 "is not signed"
check "unsigned: nothing was copied" not_staged h01 "$next_release"
play tampered 2 --limit h01 -e "tembrel_frt_agent_tarball=$work/tampered/$next_release.tar.gz"
check "tampered: h01 refused" outcome_is h01 refused
check "tampered: h01 refused for the medium" reason_has h01 "License agreement file"
check "tampered: h01 still has $version" [ "$(installed h01)" = "$version" ]
check "tampered: the product's files on h01 were not touched" \
    [ "$(stamp h01)" = "$(cat "$work/h01.stamp")" ]

play canary-fails 2 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_hosts=canary_fails \
    -e tembrel_frt_agent_canary=1
check "canary-fails: the canary h18 refused" outcome_is h18 refused
for host in h03 h04; do
    check "canary-fails: $host not run after the canary failed" outcome_is "$host" "not run"
done

play upgrade 2 -e "tembrel_frt_agent_tarball=$next_tarball" -e tembrel_frt_agent_canary=2 \
    -e tembrel_frt_agent_serial=6 -e tembrel_frt_agent_max_fail_percentage=30
for host in $good; do
    check "upgrade: $host upgraded" outcome_is "$host" upgraded
    check "upgrade: $host has $next" [ "$(installed "$host")" = "$next" ]
done
check "upgrade: the canary play ran h01 and h02 alone" [ "$(canary_ran)" = "h01 h02 " ]
check "upgrade: h03's staging of $release was removed" not_staged h03 "$release"
for host in h18 h19 h20; do
    check "upgrade: $host refused in the last batch" outcome_is "$host" refused
done
for host in h21 $broken $small_var $killed $newer $down $interrupted $killed_upgrade; do
    check "upgrade: the batch of $host did not start" outcome_is "$host" "not run"
done
for host in $small_var $killed; do
    check "upgrade: $host still has $version" [ "$(installed "$host")" = "$version" ]
done

play rollback 4 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_allow_downgrade=true
for host in $good $newer $killed_upgrade; do
    check "rollback: $host downgraded" outcome_is "$host" downgraded
    check "rollback: $host has $version" [ "$(installed "$host")" = "$version" ]
    check "rollback: the report has $host from $next to $version" \
        [ "$(field "$host" before) $(field "$host" after)" = "$next $version" ]
done
for host in $small_var $killed $interrupted; do
    check "rollback: $host unchanged" outcome_is "$host" unchanged
done
check "rollback: h03's staging of $next_release was removed" not_staged h03 "$next_release"

play remove 4 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_state=absent
for host in $good $small_var $killed $newer $interrupted $killed_upgrade; do
    check "remove: $host removed" outcome_is "$host" removed
    check "remove: $host changed, not failed" reported "$host" yes no
    check "remove: $host has no file of the product" untouched "$host"
done
for host in $refused $broken; do
    check "remove: $host had nothing to remove" reported "$host" no no
done
check "remove: h03 keeps no staged release, only the removal's result" \
    [ "$(fleet_enter h03 ls /var/tmp/tembrel-frt-agent)" = "$release.result.json" ]

play remove-again 4 -e "tembrel_frt_agent_tarball=$tarball" -e tembrel_frt_agent_state=absent
for host in $reachable; do
    check "remove-again: $host unchanged" reported "$host" no no
done
check "remove-again: h03 was done after the probe (nothing copied)" not_staged h03 "$release.tar.gz"
check "remove-again: the report lists every host, $down unreachable" all_listed

echo "fleet: $passed passed, $failed failed"
[ "$failed" = 0 ]
