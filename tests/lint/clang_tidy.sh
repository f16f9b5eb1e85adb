#!/bin/sh
# Runs clang-tidy over the program's own sources (the files of src/ in BUILD_DIR's
# compile_commands.json, and the headers of src/ they include), several files at a time, and
# prints each finding once. Ends 1 when clang-tidy fails on a file: with the project's
# .clang-tidy, whose warnings are errors, when it finds anything.
#
# usage: tests/lint/clang_tidy.sh BUILD_DIR [CLANG_TIDY_OPTION...]
#        (CLANG_TIDY names the program, JOBS the files at a time; default: the CPUs)
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [CLANG_TIDY_OPTION...]" >&2
    exit 2
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shift
tidy=${CLANG_TIDY:-clang-tidy}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Each file's findings go to a file of their own in a private directory.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

sh "$top/tests/lint/program_sources.sh" "$build" >"$work/files"
if [ ! -s "$work/files" ]; then
    echo "$0: no source of $top/src in $build/compile_commands.json" >&2
    exit 2
fi

# shellcheck disable=SC2016  # the script is the child shell's
xargs -P "$jobs" -I '{}' sh -c '
    file=$1 build=$2 out=$3/$(printf %s "$1" | tr / _) tidy=$4 filter=$5
    shift 5
    "$tidy" -p "$build" --quiet --header-filter="$filter" "$@" "$file" >"$out.out" 2>&1 ||
        echo "$file" >"$out.failed"
' sh '{}' "$build" "$work" "$tidy" "^$top/src/" "$@" <"$work/files"

# A header's finding comes once from each file that includes it: printed once, each with the
# lines that follow it (the code and the caret).
cat "$work"/*.out | awk '
    /^\/.*:[0-9]+:[0-9]+: (warning|error): / {
        key = $0
        if (key in seen) { key = "" } else { seen[key] = ""; order[++n] = key }
        next
    }
    / generated\.$| treated as errors?$/ { next }
    key != "" { seen[key] = seen[key] $0 "\n" }
    END { for (i = 1; i <= n; i++) printf "%s\n%s", order[i], seen[order[i]] }
' | sed "s|^$top/||"

if ls "$work"/*.failed >/dev/null 2>&1; then
    echo "clang-tidy failed on $(cat "$work"/*.failed | wc -l) of $(wc -l <"$work/files") files" >&2
    exit 1
fi
