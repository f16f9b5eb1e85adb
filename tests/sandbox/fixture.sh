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
# As installer-cli, the back-end's read-only jobs do what the back-end's contract says unless
# control files for installer-cli--verify or installer-cli--release take them over; they are
# recorded, but not counted among the calls of installer-cli:
#   --verify MANIFEST    every line well formed (comment, blank, "release VERSION" above the
#                        sections, "[NAME]", "SOURCE DESTINATION MODE" in a section) and every
#                        SOURCE but "-" a regular, readable file of the tree (the directory that
#                        holds this program); exit 0, else 1 with "installer-cli: error: ..."
#                        lines on standard output; 2 for bad usage
#   --release MANIFEST   prints the release MANIFEST names; 1 with an error line when it names
#                        none or cannot be read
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

manifest_error() {
    printf 'installer-cli: error: %s\n' "$1"
    errors=$((errors + 1))
}

# $1: the Manifest. Prints the error lines; exit status 0 or 1.
verify_manifest() {
    file=$1
    top=$(cd "$(dirname "$0")" && pwd -P)
    errors=0
    if [ ! -f "$file" ] || [ ! -r "$file" ]; then
        manifest_error "cannot read the manifest $file"
        return 1
    fi
    n=0
    section=
    while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        set -f
        # shellcheck disable=SC2086 # split into words on purpose
        set -- $line
        set +f
        if [ "$#" = 0 ]; then
            continue
        fi
        case $1 in
            '#'*) ;;
            release)
                if [ "$#" != 2 ] || [ -n "$section" ]; then
                    manifest_error "$file:$n: malformed release line: $line"
                fi
                ;;
            '['*)
                word=${1#[}
                word=${word%]}
                case $word in
                    '' | *[!A-Za-z0-9_-]*) word= ;;
                esac
                if [ "$#" != 1 ] || [ -z "$word" ] || [ "[$word]" != "$1" ]; then
                    manifest_error "$file:$n: malformed section line: $line"
                else
                    section=$word
                fi
                ;;
            *)
                if [ "$#" != 3 ] || [ -z "$section" ]; then
                    manifest_error "$file:$n: malformed line: $line"
                    continue
                fi
                case $2 in
                    /*) ;;
                    *) manifest_error "$file:$n: the destination $2 is not absolute" ;;
                esac
                case $3 in
                    [0-7][0-7][0-7] | [0-7][0-7][0-7][0-7]) ;;
                    *) manifest_error "$file:$n: the mode $3 is not octal" ;;
                esac
                case $1 in
                    -) ;;
                    /* | .. | ../* | */.. | */../*)
                        manifest_error "$file:$n: the source $1 is outside the tree"
                        ;;
                    *)
                        if [ ! -f "$top/$1" ] || [ ! -r "$top/$1" ]; then
                            manifest_error "$file:$n: the source $1 is not a regular, readable file of the tree"
                        fi
                        ;;
                esac
                ;;
        esac
    done <"$file"
    [ "$errors" = 0 ]
}

# $1: the Manifest. Prints its release; exit status 0, or 1 with an error line.
manifest_release() {
    file=$1
    if [ ! -f "$file" ] || [ ! -r "$file" ]; then
        printf 'installer-cli: error: cannot read the manifest %s\n' "$file"
        return 1
    fi
    while IFS= read -r line || [ -n "$line" ]; do
        set -f
        # shellcheck disable=SC2086 # split into words on purpose
        set -- $line
        set +f
        case ${1:-} in
            '['*) break ;;
            release)
                if [ "$#" = 2 ]; then
                    printf '%s\n' "$2"
                    return 0
                fi
                ;;
        esac
    done <"$file"
    printf 'installer-cli: error: the manifest %s names no release\n' "$file"
    return 1
}

if [ "$name" = installer-cli ] && [ "$key" = installer-cli ]; then
    case ${1:-} in
        --verify | --release)
            record_call "$@"
            if [ "$#" != 2 ]; then
                echo "installer-cli: error: usage: installer-cli $1 MANIFEST"
                exit 2
            fi
            manifest=$2
            if [ "$1" = --verify ]; then
                verify_manifest "$manifest"
            else
                manifest_release "$manifest"
            fi
            exit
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
