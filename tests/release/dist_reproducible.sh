#!/bin/sh
# Two builds of the same commit give the same release tarball, byte for byte: this build's,
# packed into a staging directory of its own, and a fresh build's in another directory, into
# whose tree/ stale files were put first (they must not ship); their .run files as well. The
# tarball holds the tree's parts with fixed owners and times, and its SHA256SUMS checks out.
# From ctest: BUILD_DIR, SOURCE_DIR, DIST_NAME, CMAKE, CMAKE_BUILD_TYPE, CXX, PRODUCT_VERSION.
set -eu

work=$(mktemp -d "${TMPDIR:-/tmp}/dist-test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
tarball=$DIST_NAME.tar.gz

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

pack() {
    # $1: output directory; packs this build
    "$CMAKE" -DBUILD_DIR="$BUILD_DIR" -DSOURCE_DIR="$SOURCE_DIR" -DNAME="$DIST_NAME" \
        -DSTAGE="$1/stage" -DOUTPUT_DIR="$1" -P "$SOURCE_DIR/cmake/dist.cmake"
}

# Runs a build step quietly, showing its output when it fails.
quiet() {
    if ! "$@" >"$work/step.log" 2>&1; then
        cat "$work/step.log" >&2
        fail "$*"
    fi
}

pack "$work/a"

quiet "$CMAKE" -S "$SOURCE_DIR" -B "$work/b" -DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE" \
    -DCMAKE_CXX_COMPILER="$CXX" -DPRODUCT_VERSION="$PRODUCT_VERSION" -DINSTALLER_TESTS=OFF
quiet "$CMAKE" --build "$work/b" -j "$jobs" --target dist
# What an earlier build may have left in the tree.
mkdir -p "$work/b/tree/resources/zz/LC_MESSAGES"
echo stale >"$work/b/tree/resources/zz/LC_MESSAGES/install.mo"
echo stale >"$work/b/tree/left-over"
quiet "$CMAKE" --build "$work/b" -j "$jobs" --target dist

cmp "$work/a/$tarball" "$work/b/$tarball" || fail "two builds of one commit differ"
cmp "$work/a/$DIST_NAME.run" "$work/b/$DIST_NAME.run" || fail "two builds' .run files differ"
(cd "$work/b" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not check out"
[ "$(cut -d' ' -f3 "$work/b/SHA256SUMS")" = "$DIST_NAME.run
$tarball" ] || fail "SHA256SUMS should name the .run and the tarball alone"

tar -tzf "$work/b/$tarball" >"$work/names" || fail "cannot list $tarball"
if grep -e zz -e left-over "$work/names"; then
    fail "files left in build/tree got into the release"
fi
for name in bin/install installer-cli installer/pm.sh installer/check_selinux.sh \
    installer/check_disk_space.sh Manifest LICENSE resources/ share/man/man8/install.8; do
    grep -qx "$DIST_NAME/$name" "$work/names" || fail "$name is not in the release"
done
if grep -v "^$DIST_NAME/" "$work/names"; then
    fail "everything belongs under $DIST_NAME/"
fi
tar -xzf "$work/b/$tarball" -C "$work" "$DIST_NAME/Manifest" || fail "no Manifest"
grep -qx "release $PRODUCT_VERSION" "$work/$DIST_NAME/Manifest" ||
    fail "the Manifest does not name the release $PRODUCT_VERSION"

# Owner 0, one time for every entry; SOURCE_DATE_EPOCH sets it.
SOURCE_DATE_EPOCH=1000000000 pack "$work/c" >/dev/null
tar --numeric-owner --full-time -tvzf "$work/c/$tarball" >"$work/long"
if grep -v ' 0/0 .* 2001-09-09 01:46:40 ' "$work/long"; then
    fail "an entry with another owner or time than 0/0 and SOURCE_DATE_EPOCH"
fi
echo "the release tarballs of two builds are the same bytes: $(cut -d' ' -f1 "$work/b/SHA256SUMS")"
