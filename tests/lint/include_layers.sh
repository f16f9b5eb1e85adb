#!/bin/sh
# Fails when an #include "..." under SRC crosses the layers the wrong way. A layer may include
# itself and the layers below it:
#   base     (rules both programs share: Manifest grammar, locks, POSIX helpers) -> base
#   common   (run state, log, progress record, formatting)  -> common
#   files    (finding the installer's files)                -> common
#   exec     (command runner, progress reader and its sink) -> common
#   screens  (newt windows, screen mode, the sinks they are) -> common exec
#   flow     (the installer flow)                           -> common files screens exec
#   main.cc                                                 -> flow
# exec/ reports to the screens through its interfaces (a progress sink, a spinner function) and
# draws nothing itself: it includes no newt. backend/ is a program of its own: it includes only its own files and base/ (and the system's
# headers, none of the installer's libraries), and nothing else includes it. Every layer may
# include base/.
#
# usage: tests/lint/include_layers.sh SRC
set -eu

src=${1:?usage: include_layers.sh SRC}
[ -d "$src" ] || { echo "include_layers: no directory $src" >&2; exit 2; }

allowed() {
    # $1: layer of the including file; prints the layers it may include.
    case $1 in
        common) echo "base common" ;;
        files) echo "base common files" ;;
        screens) echo "base common exec screens" ;;
        exec) echo "base common exec" ;;
        flow) echo "base common files screens exec flow" ;;
        main) echo "flow" ;;
        backend) echo "base backend" ;;
        base) echo "base" ;;
        *) echo "" ;;
    esac
}

failures=0
complain() {
    echo "$1" >&2
    failures=$((failures + 1))
}

files=$(find "$src" -type f \( -name '*.cc' -o -name '*.h' \) | LC_ALL=C sort)
for file in $files; do
    rel=${file#"$src"/}
    case $rel in
        */*) layer=${rel%%/*} ;;
        main.cc) layer=main ;;
        *) layer=unknown ;;
    esac
    may=$(allowed "$layer")
    if [ -z "$may" ]; then
        complain "$rel: not in a known layer (base, common, files, screens, exec, flow, backend, main.cc)"
        continue
    fi
    # Every quoted include, as "LINE:PATH".
    includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    for inc in $includes; do
        case $inc in
            */*) target=${inc%%/*} ;;
            *)
                # A name without a folder is the including file's neighbour; only the back-end
                # includes that way.
                if [ "$layer" = backend ]; then
                    continue
                fi
                target=none
                ;;
        esac
        ok=no
        for layer_ok in $may; do
            if [ "$target" = "$layer_ok" ]; then
                ok=yes
            fi
        done
        case $inc in
            *..*) ok=no ;;
        esac
        if [ "$ok" = no ]; then
            complain "$rel: includes \"$inc\", but $layer may include only: $may"
        fi
    done
    if [ "$layer" = exec ] && grep -q '^[[:space:]]*#[[:space:]]*include[[:space:]]*<newt\.h>' "$file"; then
        complain "$rel: includes <newt.h>, but exec draws nothing itself"
    fi
    # The installer is linked statically: the streams would bring libstdc++'s locales along,
    # most of a megabyte of text and 150 kB more in memory at its first window.
    if [ "$layer" != backend ]; then
        streams=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([io]*stream\|fstream\|sstream\|istream\|ostream\)>.*/\1/p' "$file")
        for stream in $streams; do
            complain "$rel: includes <$stream>, but the installer does without the C++ streams"
        done
    fi
    if [ "$layer" = backend ]; then
        libs=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(newt\.h\|popt\.h\|slang\.h\|gtest\/[^>]*\|benchmark\/[^>]*\)>.*/\1/p' "$file")
        for lib in $libs; do
            complain "$rel: includes <$lib>, but the back-end uses only the system's headers"
        done
    fi
done

if [ "$failures" != 0 ]; then
    echo "include_layers: $failures include(s) cross the layers" >&2
    exit 1
fi
