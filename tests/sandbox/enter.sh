#!/bin/sh
# Runs a command in a private mount namespace in which the installer's fixed host paths are
# the sandbox's own: /usr/share, /var/log, /var/lib and /etc are overlays whose changes land in
# STATE, /run is the directory STATE/run (made with /run/lock in it, for the run lock), and
# /proc/sys/kernel/printk is the file STATE/printk. Nothing on the machine changes. /run is
# the sandbox's own and kept from run to run, as a host's /run is until it restarts: two runs
# at once see each other's lock, and a run sees what a killed one left there.
#
# usage: enter.sh STATE command [argument...]
set -eu

if [ "$#" -lt 2 ]; then
    echo "usage: enter.sh STATE command [argument...]" >&2
    exit 64
fi
state=$1
shift

if [ "${SANDBOX_INSIDE:-}" != 1 ]; then
    SANDBOX_INSIDE=1 exec unshare --mount --propagation private -- "$0" "$state" "$@"
fi
unset SANDBOX_INSIDE

overlay() {
    # $1: host directory, $2: name of its layers under STATE
    mkdir -p "$state/$2/upper" "$state/$2/work"
    mount -t overlay overlay \
        -o "lowerdir=$1,upperdir=$state/$2/upper,workdir=$state/$2/work" "$1"
}

overlay /usr/share usr-share
overlay /var/log var-log
overlay /var/lib var-lib
overlay /etc etc
if [ ! -d "$state/run" ]; then
    mkdir -p "$state/run/lock"
    chmod 0755 "$state/run" "$state/run/lock"
fi
mount --bind "$state/run" /run
[ -f "$state/printk" ] || printf '4\t4\t1\t7\n' >"$state/printk"
mount --bind "$state/printk" /proc/sys/kernel/printk

exec "$@"
