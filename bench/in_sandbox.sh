# Sourced by a benchmark: in_sandbox TOP NAME PREFIX ARGS... runs the benchmark again, with
# ARGS, inside the test sandbox's private mount namespace (TOP/tests/sandbox/enter.sh, TOP the
# project's top) with BENCH_INSIDE naming a scratch folder of its own under /var/tmp
# (PREFIX.XXXXXX), removed afterwards, and exits with its status; inside that namespace it
# returns at once. NAME names the benchmark in the message to a user who is not root.
in_sandbox() {
    if [ -n "${BENCH_INSIDE:-}" ]; then
        return 0
    fi
    if [ "$(id -u)" != 0 ]; then
        echo "$2: run it as root (it enters a private mount namespace)" >&2
        exit 1
    fi
    sandbox_enter=$1/tests/sandbox/enter.sh
    state=$(mktemp -d "/var/tmp/$3.XXXXXX")
    shift 3
    trap 'rm -rf "$state"' EXIT
    trap 'exit 130' INT TERM
    status=0
    BENCH_INSIDE=$state "$sandbox_enter" "$state" "$0" "$@" || status=$?
    exit "$status"
}
