#!/bin/sh
# Prints the N functions of src/ with the highest cognitive complexity (clang-tidy's
# readability-function-cognitive-complexity), highest first, as a Markdown table.
#
# usage: tests/lint/complexity_top.sh BUILD_DIR [N]     (default N: 10)
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [N]" >&2
    exit 2
fi
count=${2:-10}
here=$(dirname "$0")

# Every function is reported (threshold 0), whatever .clang-tidy chooses.
config='{Checks: "-*,readability-function-cognitive-complexity", CheckOptions: [{key: readability-function-cognitive-complexity.Threshold, value: 0}, {key: readability-function-cognitive-complexity.DescribeBasicIncrements, value: false}]}'

echo "| function | file | cognitive complexity |"
echo "|---|---|---:|"
sh "$here/clang_tidy.sh" "$1" --config="$config" |
    sed -n "s/^\([^:]*\):\([0-9]*\):[0-9]*: warning: function '\(.*\)' has cognitive complexity of \([0-9]*\) (threshold 0).*/\4 \1 \3/p" |
    sort -k1,1nr -k2,2 -k3,3 | head -n "$count" |
    while read -r score file function; do
        echo "| \`$function\` | ${file#src/} | $score |"
    done
