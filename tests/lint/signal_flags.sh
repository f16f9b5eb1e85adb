#!/bin/sh
# Finds what a signal handler of the program writes in a variable that is neither a volatile
# sig_atomic_t nor an atomic (tests/lint/signal_flags.query): one line a write, FILE:LINE and the
# code. Ends 1 when it finds one.
#
# usage: tests/lint/signal_flags.sh BUILD_DIR     the sources of src/ that set a handler
#        tests/lint/signal_flags.sh -- FILE...     FILEs, compiled as C++20 (the rule's own test)
#        (CLANG_QUERY names the program)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
query=${CLANG_QUERY:-clang-query}
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR | -- FILE..." >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

if [ "$1" = -- ]; then
    shift
    "$query" -f "$here/signal_flags.query" "$@" -- -std=c++20 >"$work/out" 2>&1 || status=$?
else
    # A handler is set where its file names sa_handler, sa_sigaction or signal().
    sh "$here/program_sources.sh" "$1" | while read -r file; do
        if grep -Eq 'sa_handler|sa_sigaction|signal *\(' "$file"; then
            echo "$file"
        fi
    done >"$work/files"
    if [ ! -s "$work/files" ]; then
        exit 0
    fi
    # shellcheck disable=SC2046  # one path a line, without blanks: the sources of src/
    "$query" -p "$1" -f "$here/signal_flags.query" $(cat "$work/files") >"$work/out" 2>&1 ||
        status=$?
fi
if [ "${status:-0}" != 0 ]; then
    cat "$work/out" >&2
    echo "$0: $query failed" >&2
    exit 2
fi

# "FILE:LINE:COLUMN: note: "write" binds here", then the line of code: each write once.
awk '/: note: "write" binds here$/ { at = $1; getline code; if (!(at in seen)) { seen[at]; print at code } }' \
    "$work/out" | sed "s|^$top/||; s|:[0-9]*:  *|: |" >"$work/found"
if [ -s "$work/found" ]; then
    echo "a signal handler writes a flag that is neither a volatile sig_atomic_t nor an atomic:"
    cat "$work/found"
    exit 1
fi
