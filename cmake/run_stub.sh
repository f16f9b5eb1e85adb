#!/bin/sh
# @NAME@.run: the release @NAME@ in one file. This script is followed by the
# release tarball, unchanged (tail -n +@PAYLOAD_LINE@ @NAME@.run gives it). It checks the
# tarball's size and SHA-256, unpacks it into a private temporary directory, has the tree's
# installer check the tree against its signed list (bin/install --verify-release), starts the
# installer with the arguments after -- and hands back its exit status. See --help.
set -u
name='@NAME@'
payload_sha256='@PAYLOAD_SHA256@'
payload_bytes='@PAYLOAD_BYTES@'
payload_line='@PAYLOAD_LINE@'

me=$0
case $me in
    /*) ;;
    *) me=./$me ;;
esac
umask 022

usage() {
    cat <<EOT
Usage: sh $name.run [OPTION] [-- INSTALLER-OPTION...]
Checks the release $name that this file carries (its size, its SHA-256 and its
signed list of files), unpacks it into a private temporary directory (under TMPDIR, /tmp by
default: it must allow running programs), starts its installer bin/install with the
INSTALLER-OPTIONs (none: the installer's screens; -i: unattended installation or upgrade),
removes the directory again and exits with the installer's status.
  --check       check the release only, run nothing of it but its check, and say so
  --list        check the payload and list the release's files
  --target DIR  check the release and unpack it into DIR (a new directory); start nothing
  --help        show this text
Exit status: the installer's; 1 when the release is damaged or not as signed (nothing was
started), 2 for a wrong option.
EOT
}

say() {
    printf '%s.run: %s\n' "$name" "$*" >&2
}

tmp=
installer_ran=
cleanup() {
    if [ -n "$tmp" ]; then
        rm -rf -- "$tmp"
        tmp=
    fi
}
# $1: signal, $2: its number. The shell takes a signal once the command in the foreground has
# ended; the installer, in the foreground, got the signals of its process group (the terminal,
# a hang-up, a service manager) itself and ended as it would without this script, and its
# status ($? here) is handed back.
# shellcheck disable=SC2317 # called by the traps
on_signal() {
    status=$?
    trap '' "$1"
    if [ -z "$installer_ran" ]; then
        status=$((128 + $2))
    fi
    cleanup
    exit "$status"
}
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
if [ "$mode" = target ] && { [ -z "$target" ] || [ -e "$target" ] || [ -L "$target" ]; }; then
    say "--target needs a directory that does not exist yet: ${target:-(empty)}"
    exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXXXXXX") || {
    say "cannot make a temporary directory in ${TMPDIR:-/tmp}"
    tmp=
    exit 1
}
chmod 0700 "$tmp" || exit 1

# The payload, copied out once: what is checked is what is unpacked.
payload=$tmp/payload.tar.gz
if ! tail -n "+$payload_line" "$me" >"$payload"; then
    say "cannot read $me"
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
    say "cannot unpack the release into $tmp"
    exit 1
fi
rm -f -- "$payload"
tree=$tmp/$name
if verdict=$("$tree/bin/install" --verify-release); then
    verified=yes
else
    verified=no
fi
case $mode.$verified.$verdict in
    check.yes.*)
        say "the release is as packed (SHA-256 $sum)"
        say "$verdict"
        exit 0
        ;;
    *.no.*)
        if [ -z "$verdict" ]; then
            verdict="its installer did not run (may programs run in ${TMPDIR:-/tmp}? TMPDIR sets another place)"
        fi
        say "$verdict; nothing was started"
        exit 1
        ;;
    *.yes.warn*) say "$verdict" ;;
esac

if [ "$mode" = target ]; then
    if ! mv -- "$tree" "$target"; then
        say "cannot unpack the release into $target"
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
status=$?
cleanup
exit "$status"
