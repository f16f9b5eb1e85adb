#!/bin/sh
# The signal-flag rule finds in its fixture each write marked "// found" and nothing else.
# usage: tests/lint/signal_flags_test.sh     (CLANG_QUERY names the program)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/signal_flags/handlers.cc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
sh "$here/signal_flags.sh" -- "$fixture" >"$work/out" || status=$?
if [ "$status" != 1 ]; then
    echo "signal_flags: expected status 1 on $fixture, got $status" >&2
    cat "$work/out" >&2
    exit 1
fi
grep -n '// found$' "$fixture" | cut -d: -f1 >"$work/expected"
sed -n 's/^[^:]*handlers\.cc:\([0-9]*\): .*/\1/p' "$work/out" >"$work/got"
if ! cmp -s "$work/expected" "$work/got"; then
    echo "signal_flags: the lines found differ from those marked (expected, then found):" >&2
    cat "$work/expected" "$work/out" >&2
    exit 1
fi
