#!/bin/sh
# Installs the build and test dependencies (as root, on Debian), builds the installer, and runs
# every test: the normal build, the AddressSanitizer/UndefinedBehaviorSanitizer build and the
# command runner under ThreadSanitizer.
#
# usage: tests/run.sh [BUILD_ROOT]     (default: ./build-ci)
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$top/build-ci}
jobs=$(nproc 2>/dev/null || echo 2)

packages="build-essential cmake pkg-config libnewt-dev libpopt-dev libgtest-dev googletest
libbenchmark-dev gettext tmux util-linux file shellcheck clang libclang-rt-14-dev valgrind
whiptail hyperfine"

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing dependencies"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $packages
else
    echo "== not root: assuming the dependencies are installed"
fi

build() {
    # $1: directory name, then cmake options
    dir=$root/$1
    shift
    echo "== building $dir"
    cmake -S "$top" -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
ctest --test-dir "$root/release" --output-on-failure -j "$jobs"

build asan -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_SANITIZE=ON
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/asan" --output-on-failure -j "$jobs"

build tsan -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_TSAN=ON
echo "== command runner under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 "$root/tsan/tests/unit_tests" --gtest_filter='CommandRunner*:Spinner*'

echo "== all tests passed"
