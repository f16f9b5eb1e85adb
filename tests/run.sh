#!/bin/sh
# Installs the build and test dependencies (as root, on Debian), builds the installer, and runs
# every test: the normal build, its tests again on a loaded machine, the rollout with Ansible on a fleet of simulated hosts, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, the command runner under ThreadSanitizer,
# the end-to-end tests with the installer under valgrind memcheck, and each libFuzzer target
# for a bounded time.
#
# usage: tests/run.sh [BUILD_ROOT]     (default: ./build-ci)
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$top/build-ci}
jobs=$(nproc 2>/dev/null || echo 2)

packages="build-essential cmake pkg-config libnewt-dev libslang2-dev libpopt-dev libgtest-dev googletest
libbenchmark-dev gettext tmux util-linux file shellcheck clang clang-format clang-tidy clang-tools
libclang-rt-14-dev valgrind whiptail hyperfine python3 locales groff-base strace ansible-core
openssh-server openssh-client iproute2 libsodium-dev minisign ansible-lint"

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing dependencies"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $packages
    # The translation tests run the installer under LANG=de_DE.UTF-8.
    if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\{0,1\}8'; then
        echo "== generating the de_DE.UTF-8 locale"
        if grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
            sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        elif ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
            echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
        fi
        locale-gen
    fi
else
    echo "== not root: assuming the dependencies are installed"
fi

build() {
    # $1: directory name, then cmake options
    dir=$root/$1
    shift
    echo "== building $dir"
    cmake -S "$top" -B "$dir" -DINSTALLER_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
}

echo "== the README's release recipe, as written, in a copy of the sources"
# A user's build: no warnings as errors, the Release type, the dist target (with this script's
# job count for the recipe's bare -j). The copy keeps the recipe's relative "build" away from a
# developer's own build/ folder. What the compiler warns of there fails the run: the user sees
# it, and the CI's own builds (other types, warnings as errors) may not show it.
recipe=$root/recipe
rm -rf "$recipe"
mkdir -p "$recipe"
(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$recipe")
cp -a "$top/.git" "$recipe/.git"
(cd "$recipe" && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build -j "$jobs" --target dist) >"$root/recipe.log" 2>&1 ||
    { cat "$root/recipe.log"; exit 1; }
cat "$root/recipe.log"
# FILE:LINE:COLUMN: warning: is the compiler's (the linker's own notes on the static libraries
# name no line).
if grep -E '^[^ ]+:[0-9]+:[0-9]+: warning:' "$root/recipe.log"; then
    echo "tests/run.sh: the release recipe's build warns (above)" >&2
    exit 1
fi
rm -rf "$recipe"

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
ctest --test-dir "$root/release" --output-on-failure -j "$jobs"

echo "== the tests twice more, beside busy loops and a writer of dirty pages"
sh "$top/tests/load.sh" "$root/release"

echo "== rollout with Ansible on a fleet of simulated hosts"
if [ "$(id -u)" = 0 ]; then
    sh "$top/tests/fleet/run.sh" "$root/release"
else
    echo "skipped: the simulated hosts need root"
fi

build asan -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_SANITIZE=ON
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# What newt loses by itself (tests/e2e/newt_leaks.supp) is not the installer's.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$top/tests/e2e/newt_leaks.supp" \
    ctest --test-dir "$root/asan" --output-on-failure -j "$jobs"

build tsan -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_TSAN=ON
echo "== command runner under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 "$root/tsan/tests/unit_tests" --gtest_filter='CommandRunner*:Spinner*'
# The spinner drawing in a real terminal while the main thread reads (a report ends the
# installer with 66, which fails the test).
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$root/tsan/tests/e2e_tests" \
    --gtest_filter='RunnerScreen*:FlowScreen*'

# Runs `$jobs` shards of a gtest program at once; $1: name for the logs, then the command.
# Fails, after every shard has ended, when one of them failed.
sharded() {
    name=$1
    shift
    shard=0
    pids=
    while [ "$shard" -lt "$jobs" ]; do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard "$@" >"$root/$name.$shard.log" 2>&1 &
        pids="$pids $!"
        shard=$((shard + 1))
    done
    failed=0
    for pid in $pids; do
        wait "$pid" || failed=1
    done
    if [ "$failed" != 0 ]; then
        cat "$root/$name".*.log
        return 1
    fi
}

echo "== end-to-end tests with the installer under valgrind memcheck"
# An error or a definite leak makes the installer exit with 99, which fails its test; a run
# that ends by a signal gets no exit status, so the reports are read as well.
reports=$root/valgrind
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"
sharded valgrind env SANDBOX_VALGRIND="$reports" "$root/release/tests/e2e_tests"
# Every run under valgrind leaves its report file, empty when all was well: none at all means
# that no installer ran under it, and nothing was checked.
set -- "$reports"/*
if [ ! -e "$1" ]; then
    echo "== valgrind checked no run of the installer" >&2
    exit 1
fi
if grep -E -l '^==[0-9]+== [A-Z]' "$reports"/* 2>/dev/null | grep -q .; then
    grep -E -l '^==[0-9]+== [A-Z]' "$reports"/* | xargs cat
    echo "== valgrind found errors" >&2
    exit 1
fi

echo "== fuzzing, 60 seconds a target"
fuzz=$root/fuzz
cmake -S "$top" -B "$fuzz" -DINSTALLER_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINSTALLER_FUZZ=ON -DINSTALLER_TESTS=OFF
cmake --build "$fuzz" --target fuzzers -j "$jobs"
pids=
for target in "$top"/fuzz/corpus/*; do
    name=${target##*/}
    # New inputs go to a work folder; the starting inputs in the tree stay as they are.
    rm -rf "$fuzz/work/$name"
    mkdir -p "$fuzz/work/$name"
    "$fuzz/fuzz/$name" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$fuzz/work/$name-" "$fuzz/work/$name" "$target" \
        >"$fuzz/$name.log" 2>&1 &
    pids="$pids $!:$name"
done
failed=0
for entry in $pids; do
    if ! wait "${entry%%:*}"; then
        echo "== ${entry#*:} failed:"
        tail -n 60 "$fuzz/${entry#*:}.log"
        failed=1
    fi
done
if [ "$failed" != 0 ]; then
    exit 1
fi

echo "== all tests passed"
