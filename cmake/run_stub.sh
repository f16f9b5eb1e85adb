#!/bin/sh
{ # One command down to the closing brace: sh runs nothing of a file cut short.
# @NAME@.run: the release @NAME@ in one file. This script is followed by the
# release tarball, unchanged (tail -n +@PAYLOAD_LINE@ @NAME@.run gives it). It checks the
# tarball's size and SHA-256, unpacks it into a new directory of its own where no other user
# can rename or change anything, has the tree's installer check the tree against its signed
# list (bin/install --verify-release), starts the installer with the arguments after -- and
# hands back its exit status. See --help.
name='@NAME@'
payload_sha256='@PAYLOAD_SHA256@'
payload_bytes='@PAYLOAD_BYTES@'
payload_line='@PAYLOAD_LINE@'

usage() {
    cat <<EOT
Usage: sh $me [OPTION]
  or:  sh $me -- INSTALLER-OPTION...
Checks the release $name that this file carries
(its size, its SHA-256 and its signed list of files), unpacks it into a new
private directory under TMPDIR (under /tmp when TMPDIR is unset or another user
could change it; programs must be allowed to run there), starts its installer
bin/install with the INSTALLER-OPTIONs (none: the installer's screens; -i:
unattended installation or upgrade), removes the directory again and exits with
the installer's status.
  --check       check the release only, run nothing of it but its check
  --list        check the payload and list the release's files
  --target DIR  check the release and unpack it into DIR, a new directory in a
                folder that no other user can write to; start nothing
  --help        show this text
Exit status: the installer's; 1 when the release is damaged or not as signed or
cannot be unpacked safely (nothing was started), 2 for a wrong option.
EOT
}

say() {
    printf '%s: %s\n' "$me" "$*" >&2
}

cleanup() {
    if [ -n "$tmp" ]; then
        rm -rf -- "$tmp"
        tmp=
    fi
}

# $1: signal, $2: its number. The shell takes a signal once the command in the foreground has
# ended; the installer, in the foreground, got the signals of its process group (the terminal,
# a hang-up, a service manager) itself and ended as it would without this script. Once it has
# ended, its status is the one handed back, whatever comes during the clean-up.
# shellcheck disable=SC2317 # called by the traps
on_signal() {
    if [ -n "$installer_ran" ] && [ -z "$installer_status" ]; then
        # Right after the installer ended, its status ($?) not kept yet: the next command
        # keeps it, cleans up and exits with it.
        return
    fi
    trap '' HUP INT TERM
    status=$((128 + $2))
    if [ -n "$installer_status" ]; then
        status=$installer_status
    fi
    cleanup
    exit "$status"
}

# $1 made a physical path (no link in it), printed; fails when it is no directory.
physical() {
    (cd -P -- "$1" 2>/dev/null && pwd -P)
}

# Whether nobody but root (or the user running this) can rename, replace or change anything
# beneath the directory $1, a physical path: it and every directory above it are theirs and
# writable by nobody else, unless sticky. When not, why says which one and why.
safe_place() {
    at=$1
    while :; do
        listing=$(LC_ALL=C ls -ldn -- "$at" 2>/dev/null) || {
            why="$at cannot be examined"
            return 1
        }
        # shellcheck disable=SC2086 # the words of ls's line (no pathname expansion: set -f)
        set -- $listing
        case $1 in
            d*) ;;
            *)
                why="$at is not a directory"
                return 1
                ;;
        esac
        if [ "$3" != 0 ] && [ "$3" != "$uid" ]; then
            why="$at belongs to user $3"
            return 1
        fi
        case $1 in
            ?????????[tT]*) ;;
            ?????w* | ????????w*)
                why="$at can be written by other users ($1)"
                return 1
                ;;
        esac
        if [ "$at" = / ]; then
            return 0
        fi
        at=${at%/*}
        at=${at:-/}
    done
}

# Sets base, the directory to unpack under: TMPDIR, or /tmp when TMPDIR is unset or not safe.
choose_base() {
    if [ -n "${TMPDIR:-}" ]; then
        if base=$(physical "$TMPDIR") && safe_place "$base"; then
            return 0
        fi
        if [ -z "$base" ]; then
            why="it is not a directory"
        fi
        say "not unpacking under TMPDIR $TMPDIR: $why; under /tmp instead"
    fi
    if base=$(physical /tmp) && safe_place "$base"; then
        return 0
    fi
    [ -n "$base" ] || why="/tmp is not a directory"
    say "no safe place to unpack the release: $why (TMPDIR sets another place); nothing was started"
    exit 1
}

# Checks --target's DIR before anything is unpacked; sets base to its parent (a physical
# path) and place to DIR under it.
check_target() {
    if [ -z "$target" ] || [ -e "$target" ] || [ -L "$target" ]; then
        say "--target needs a directory that does not exist yet: ${target:-(empty)}"
        exit 2
    fi
    leaf=${target%"${target##*[!/]}"}
    case $leaf in
        */*) parent=${leaf%/*} ;;
        *) parent=. ;;
    esac
    parent=${parent:-/}
    leaf=${leaf##*/}
    if [ ! -d "$parent" ]; then
        if [ -e "$parent" ]; then
            say "--target $target: $parent is not a directory; nothing was unpacked"
        else
            say "--target $target: the directory $parent does not exist; nothing was unpacked"
        fi
        exit 2
    fi
    if ! base=$(physical "$parent") || ! safe_place "$base"; then
        say "--target $target: ${why:-$parent cannot be examined}, so another user could change the release there; nothing was unpacked"
        exit 2
    fi
    place=${base%/}/$leaf
}


main() {
    set -u
    set -f
    umask 022
    unset CDPATH
    # Named in every message as it was started; read through a path that is no option.
    me=$0
    case $me in
        /*) self=$me ;;
        *) self=./$me ;;
    esac
    uid=$(id -u) || exit 1

    tmp=
    installer_ran=
    installer_status=
    trap cleanup EXIT
    trap 'on_signal HUP 1' HUP
    trap 'on_signal INT 2' INT
    trap 'on_signal TERM 15' TERM

    mode=run
    target=
    while [ "$#" -gt 0 ]; do
        case $1 in
            --)
                shift
                break
                ;;
            --check | --list) mode=${1#--} ;;
            --target)
                if [ "$#" -lt 2 ]; then
                    say "--target needs a directory"
                    exit 2
                fi
                mode=target
                target=$2
                shift
                ;;
            --target=*)
                mode=target
                target=${1#--target=}
                ;;
            --help | -h)
                usage
                exit 0
                ;;
            *)
                say "unknown option $1 (the installer's options follow --)"
                usage >&2
                exit 2
                ;;
        esac
        shift
    done
    if [ "$mode" != run ] && [ "$#" -gt 0 ]; then
        say "--$mode starts no installer: the options after -- do not go with it"
        exit 2
    fi
    elsewhere=
    if [ "$mode" = target ]; then
        check_target
    else
        choose_base
        elsewhere=' TMPDIR sets another place.'
    fi

    # mkdtemp: a new directory of mode 0700, ours alone, in a directory nobody else can change.
    tmp=$(mktemp -d "${base%/}/$name.XXXXXXXXXX") || {
        say "cannot make a directory in $base (is its file system full?$elsewhere)"
        tmp=
        exit 1
    }

    # The payload, copied out once: what is checked is what is unpacked.
    payload=$tmp/payload.tar.gz
    if ! tail -n "+$payload_line" -- "$self" >"$payload"; then
        if tail -n "+$payload_line" -- "$self" >/dev/null 2>&1; then
            say "cannot write the release into $tmp (is its file system full?$elsewhere); nothing was started"
        else
            say "cannot read $me; nothing was started"
        fi
        exit 1
    fi
    bytes=$(wc -c <"$payload")
    bytes=$((bytes))
    if [ "$bytes" -ne "$payload_bytes" ]; then
        say "the file is damaged: its release has $bytes bytes, not $payload_bytes (truncated?); nothing was started"
        exit 1
    fi
    if ! command -v sha256sum >/dev/null 2>&1; then
        say "sha256sum (coreutils) is needed to check the release; nothing was started"
        exit 1
    fi
    sum=$(sha256sum <"$payload")
    sum=${sum%% *}
    if [ "$sum" != "$payload_sha256" ]; then
        say "the file is damaged: its release's SHA-256 is $sum, not $payload_sha256; nothing was started"
        exit 1
    fi
    if [ "$mode" = list ]; then
        tar -tzf "$payload"
        exit $?
    fi

    if ! tar -xzf "$payload" -C "$tmp" --no-same-owner; then
        say "cannot unpack the release into $tmp (is its file system full?$elsewhere); nothing was started"
        exit 1
    fi
    rm -f -- "$payload"
    tree=$tmp/$name
    verdict=$("$tree/bin/install" --verify-release)
    verified=$?
    case $verified in
        0) ;;
        126 | 127) verdict="its installer could not be started in $tmp (may programs run under $base?$elsewhere)" ;;
        *)
            if [ "$verified" -gt 128 ]; then
                verdict="its check of the release (bin/install --verify-release) was ended by signal $((verified - 128)) ($(kill -l "$verified" 2>/dev/null))"
            elif [ -z "$verdict" ]; then
                verdict="its check of the release (bin/install --verify-release) ended with status $verified"
            fi
            ;;
    esac
    case $verified.$verdict in
        0.fail* | [!0]*)
            say "$verdict; nothing was started"
            exit 1
            ;;
        0.*)
            if [ "$mode" = check ]; then
                say "the release is as packed (SHA-256 $sum)"
                say "$verdict"
                exit 0
            fi
            case $verdict in
                warn*) say "$verdict" ;;
            esac
            ;;
    esac

    if [ "$mode" = target ]; then
        # A rename within one directory that neither replaces nor follows what another user
        # could have put at DIR meanwhile (renameat2 RENAME_NOREPLACE; mv -n says nothing when
        # it keeps what is there, so the tree left behind says so).
        if ! mv -n -T -- "$tree" "$place" || [ -e "$tree" ]; then
            if [ -e "$place" ] || [ -L "$place" ]; then
                say "--target $target was made by someone else meanwhile: not replaced, nothing was unpacked there"
            else
                say "cannot move the release to $target"
            fi
            exit 1
        fi
        say "unpacked into $target"
        exit 0
    fi

    # The installer takes a relative --log-path or --result-file from its tree's top, which goes
    # when the run ends: such a path is made absolute from where the .run was started.
    here=$(pwd) || exit 1
    count=$#
    absolute_next=
    options_end=
    while [ "$count" -gt 0 ]; do
        arg=$1
        shift
        count=$((count - 1))
        if [ -n "$absolute_next" ]; then
            case $arg in
                /* | '') ;;
                *) arg=$here/$arg ;;
            esac
            absolute_next=
        elif [ -z "$options_end" ]; then
            case $arg in
                --log-path=/* | --result-file=/*) ;;
                --log-path=?* | --result-file=?*) arg=${arg%%=*}=$here/${arg#*=} ;;
                --log-path | --result-file) absolute_next=yes ;;
                --) options_end=yes ;;
            esac
        fi
        set -- "$@" "$arg"
    done

    # In the foreground: the terminal, the signals and their dispositions are the installer's as
    # if it had been started by hand.
    installer_ran=yes
    "$tree/bin/install" "$@"
    installer_status=$?
    # Its status stands: a signal to the group now ends neither the clean-up nor this script.
    trap '' HUP INT TERM
    cleanup
    exit "$installer_status"
}

main "$@"
}
