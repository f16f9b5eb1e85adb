#!/bin/sh
# The programs of the release need nothing on the host but the C library: ldd of each, as it
# is unpacked from the tarball, lists only the C library's parts.
# From ctest: BUILD_DIR, SOURCE_DIR, DIST_NAME, CMAKE, TREE_PROGRAMS (bin/install ...).
set -eu

work=$(mktemp -d "${TMPDIR:-/tmp}/ldd-test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

"$CMAKE" -DBUILD_DIR="$BUILD_DIR" -DSOURCE_DIR="$SOURCE_DIR" -DNAME="$DIST_NAME" \
    -DSTAGE="$work/stage" -DOUTPUT_DIR="$work" -P "$SOURCE_DIR/cmake/dist.cmake" >/dev/null
tar -xzf "$work/$DIST_NAME.tar.gz" -C "$work"

failed=0
for program in $TREE_PROGRAMS; do
    ldd "$work/$DIST_NAME/$program" >"$work/ldd" 2>&1 || :
    echo "$program:"
    cat "$work/ldd"
    while read -r library _; do
        case ${library##*/} in
            linux-vdso.so.* | linux-gate.so.* | ld-linux*.so.* | libc.so.* | libm.so.* | \
                libdl.so.* | libpthread.so.* | librt.so.*) ;;
            *)
                echo "FAIL: $program needs $library, which is not part of the C library" >&2
                failed=1
                ;;
        esac
    done <"$work/ldd"
done
exit "$failed"
