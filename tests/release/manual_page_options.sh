#!/bin/sh
# The manual page documents every option of the installer's option table (the popt tables in
# src/), each in an entry of its OPTIONS section, with its short form when it has one, and no
# option the table lacks; groff reads it without a warning.
# From ctest: BUILD_DIR, SOURCE_DIR.
set -eu

page=$BUILD_DIR/tree/share/man/man8/install.8
work=$(mktemp -d "${TMPDIR:-/tmp}/man-test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
[ -f "$page" ] || { echo "FAIL: no manual page $page" >&2; exit 1; }

# {"long-name", 'x', POPT_ARG_... or {"long-name", '\0', POPT_ARG_...: "long-name x" or "long-name -"
grep -rh --include='*.cc' -e '{"[a-z][a-z0-9-]*", *'"'"'.*'"'"', *POPT_ARG' "$SOURCE_DIR/src" |
    sed -n -e "s/.*{\"\([a-z][a-z0-9-]*\)\", *'\\\\0', *POPT_ARG.*/\1 -/p" \
        -e "s/.*{\"\([a-z][a-z0-9-]*\)\", *'\([^'\\\\]\)', *POPT_ARG.*/\1 \2/p" >"$work/table"
[ -s "$work/table" ] || { echo "FAIL: no option table found in $SOURCE_DIR/src" >&2; exit 1; }

# The heading line of every entry (the line after .TP) of the OPTIONS section, as plain text.
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/"//g' "$page" |
    awk '/^\.SH/ { in_options = ($2 == "OPTIONS") } in_options && heading { print; heading = 0 }
         in_options && /^\.TP/ { heading = 1 }' >"$work/headings"

failed=0
while read -r long short; do
    if ! grep -Eq -- "(^|[ ,])--$long([ ,]|\$)" "$work/headings"; then
        echo "FAIL: --$long has no entry in the OPTIONS section of $page" >&2
        failed=1
    elif [ "$short" != - ] && ! grep -Eq -- "(^|[ ,])-$short([ ,]|\$).*--$long([ ,]|\$)" \
        "$work/headings"; then
        echo "FAIL: the entry of --$long does not give -$short" >&2
        failed=1
    fi
done <"$work/table"
grep -Eo -- "--[a-z][a-z0-9-]*" "$work/headings" >"$work/documented" || :
while read -r documented; do
    if ! grep -q "^${documented#--} " "$work/table"; then
        echo "FAIL: the page documents $documented, which the option table lacks" >&2
        failed=1
    fi
done <"$work/documented"

if command -v groff >/dev/null 2>&1; then
    groff -man -ww -z "$page" 2>"$work/warnings" || failed=1
    if [ -s "$work/warnings" ]; then
        cat "$work/warnings" >&2
        echo "FAIL: groff warns about $page" >&2
        failed=1
    fi
fi
[ "$failed" = 1 ] || echo "every option of the table is in the page: $(cut -d' ' -f1 "$work/table" | tr '\n' ' ')"
exit "$failed"
