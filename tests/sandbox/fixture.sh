#!/bin/sh
# Stands in for a program of the installation medium or a host tool (installer-cli, pm.sh,
# the check scripts, rpm, uname, file). It records how it was called and then behaves as the
# test asked through control files in $FIXTURE_DIR/ctl:
#   KEY.N.sh or KEY.sh    sourced (may print, sleep, kill itself ...), then exit with KEY[.N].rc
#   KEY.N.out or KEY.out  printed on standard output
#   KEY.N.err or KEY.err  printed on standard error
#   KEY.N.rc or KEY.rc    the exit status (0 when absent)
# KEY is the program's name, or the name followed by its first argument (pm.sh--check) when
# such control files exist; N counts the calls of KEY from 1.
# As installer-cli, the back-end's read-only jobs --verify and --release are the real
# back-end's (.installer-cli-real beside this program, which the sandbox puts there, reads the
# Manifest and the tree as it does on a medium) unless control files for installer-cli--verify
# or installer-cli--release take them over; they are recorded, but not counted among the calls
# of installer-cli.
# No -e: a sourced control script may let a command fail as the program it stands in for
# would, and the fixture still ends with the status the test asked for. What the test reads
# (the call count and record) is checked by hand.
set -u

name=${0##*/}
dir=${FIXTURE_DIR:?FIXTURE_DIR is not set}
ctl=$dir/ctl

key=$name
if [ "$#" -gt 0 ] && ls "$ctl/$name$1".* >/dev/null 2>&1; then
    key=$name$1
fi

record_call() {
    {
        printf '%s' "$name"
        for arg in "$@"; do
            printf ' [%s]' "$arg"
        done
        if [ "${TMB_WRAPPER_LIBREPO+set}" = set ]; then
            printf ' {TMB_WRAPPER_LIBREPO=%s}' "$TMB_WRAPPER_LIBREPO"
        else
            printf ' {TMB_WRAPPER_LIBREPO unset}'
        fi
        printf '\n'
    } >>"$dir/calls" || {
        echo "fixture: cannot record the call in $dir/calls" >&2
        exit 70
    }
}

if [ "$name" = installer-cli ] && [ "$key" = installer-cli ]; then
    case ${1:-} in
        --verify | --release)
            record_call "$@"
            exec "$(dirname "$0")/.installer-cli-real" "$@"
            ;;
    esac
fi

count_file=$dir/count.$key
n=$(($(cat "$count_file" 2>/dev/null || echo 0) + 1))
if ! echo "$n" >"$count_file"; then
    echo "fixture: cannot count the call in $count_file" >&2
    exit 70
fi

record_call "$@"

pick() {
    # The per-call control file when there is one, else the general one.
    if [ -e "$ctl/$key.$n.$1" ]; then
        echo "$ctl/$key.$n.$1"
    elif [ -e "$ctl/$key.$1" ]; then
        echo "$ctl/$key.$1"
    fi
}

script=$(pick sh)
out=$(pick out)
err=$(pick err)
rc=$(pick rc)

if [ -n "$out" ]; then cat "$out"; fi
if [ -n "$err" ]; then cat "$err" >&2; fi
if [ -n "$script" ]; then
    # shellcheck disable=SC1090
    . "$script"
fi
if [ -n "$rc" ]; then exit "$(cat "$rc")"; fi
exit 0
