#!/bin/sh
# The simulated host of the demo, inside the private mount namespace that demo/run.sh made for
# it: mounts the host's file systems, runs the installer with the given options, and says what
# the run did and where the host's log is. Its settings come from demo/run.sh:
#   DEMO_STATE          where the host keeps its changes (the overlays' upper layers)
#   DEMO_SHIMS          rpm, uname and the rest of the host's answers, first on PATH
#   DEMO_TREE           the installation tree to run
#   DEMO_HOST           the host's name (see demo/run.sh --help)
#   DEMO_REAL_PACKAGES  1 when apt-get may really install packages, into the host
#   DEMO_FORGOTTEN      1 when the host is forgotten after the run
#   DEMO_LOGS           where the log of a forgotten host is kept
# usage: DEMO_...=... unshare --mount --propagation private -- demo/host.sh [INSTALLER-OPTION]...
set -eu

state=$DEMO_STATE
shims=$DEMO_SHIMS
tree=$DEMO_TREE
host=$DEMO_HOST
real_packages=$DEMO_REAL_PACKAGES
forgotten=$DEMO_FORGOTTEN
logs=$DEMO_LOGS
unset DEMO_STATE DEMO_SHIMS DEMO_TREE DEMO_HOST DEMO_REAL_PACKAGES DEMO_FORGOTTEN DEMO_LOGS

if [ "$host" = low-disk ]; then
    # Nearly full file systems: the changes go to a small file system of their own.
    mount -t tmpfs -o size=2m tmpfs "$state"
fi
for layer in usr etc var; do
    mkdir -p "$state/$layer/upper" "$state/$layer/work"
    mount -t overlay overlay \
        -o "lowerdir=/$layer,upperdir=$state/$layer/upper,workdir=$state/$layer/work" "/$layer"
done
# So is its /run (the run lock, the console level kept while the screens are up): the
# machine's, seen through an overlay whose changes stay with the host.
mkdir -p "$state/run/upper" "$state/run/work"
mount -t overlay overlay -o "lowerdir=/run,upperdir=$state/run/upper,workdir=$state/run/work" /run
if [ "$real_packages" = 1 ] && [ ! -e /usr/sbin/policy-rc.d ]; then
    # Packages installed here must not start their services on the machine.
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
fi
# The installer lowers the kernel's console log level while its screens are up; the simulated
# host has a setting of its own.
[ -f "$state/printk" ] || cat /proc/sys/kernel/printk >"$state/printk"
mount --bind "$state/printk" /proc/sys/kernel/printk 2>/dev/null || :
PATH=$shims:$PATH
export PATH

# Where the installer logs: its --log-path, taken from the top of the tree when relative.
log=/var/log/tembrel-frt-agent.log
previous=
for arg in "$@"; do
    case $previous/$arg in
        --log-path/*) log=$arg ;;
        */--log-path=*) log=${arg#--log-path=} ;;
    esac
    previous=$arg
done
case $log in
    /*) ;;
    *) log=$tree/$log ;;
esac

marker=/usr/share/tembrel-frt-agent/Manifest
had_marker=0
[ ! -f "$marker" ] || had_marker=1
log_size=0
if [ -f "$log" ]; then
    log_size=$(wc -c <"$log") || log_size=0
fi

status=0
"$tree/bin/install" "$@" || status=$?

has_marker=0
[ ! -f "$marker" ] || has_marker=1
# This run's records of the log.
run_log=
if [ -f "$log" ]; then
    run_log=$(tail -c +"$((log_size + 1))" "$log") || run_log=
fi
# The last error record of the run, its message lines indented.
reason=$(printf '%s\n' "$run_log" | awk '
    /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[^ ]*: / {
        taking = 0
        if (sub(/^[^ ]*: Error: /, "")) { taking = 1; text = "" }
    }
    taking && NF { text = text "    " $0 "\n" }
    END { printf "%s", text }')
# Whether the run got past the checks to the package step or the back-end.
reached_backend=0
if printf '%s\n' "$run_log" | grep -q -e '^[^ ]*: exec_with_progress: ' \
    -e '^[^ ]*: execCmd: \./installer/pm\.sh '; then
    reached_backend=1
fi

# Where a file of the simulated host lies once the namespace is gone (the upper layer of its
# overlay, or the machine's own path outside /usr, /etc and /var).
outside() {
    case $1 in
        /usr/* | /etc/* | /var/*)
            layer=${1#/}
            layer=${layer%%/*}
            echo "$state/$layer/upper/${1#/"$layer"/}"
            ;;
        *) echo "$1" ;;
    esac
}

echo
case $status/$had_marker$has_marker in
    0/01) did="It installed the product." ;;
    0/11) did="It upgraded the product; the configuration stayed as it was." ;;
    0/10) did="It removed the product." ;;
    0/*) did="It ended without installing the product." ;;
    10/*) did="The run was cancelled: by you, at the licence, or for lack of disk space." ;;
    1/*)
        if [ "$reached_backend" = 1 ]; then
            did="The run failed:"
        else
            did="It refused the run before changing anything:"
        fi
        ;;
    2/*) did="It did not run: a problem with the command line (see above)." ;;
    *)
        if [ "$status" -gt 128 ]; then
            did="It was ended by signal $((status - 128))."
        else
            did="It ended in an unexpected way."
        fi
        ;;
esac
echo "The installer ended with exit status $status."
echo "$did"
if [ "$status" = 1 ] && [ -n "$reason" ]; then
    printf '%s\n' "$reason"
fi

if [ ! -f "$log" ]; then
    echo "It wrote no log ($log)."
elif [ "$forgotten" = 1 ] && [ "$(outside "$log")" != "$log" ]; then
    # The host's files go with it: its log is copied out first.
    mkdir -p "$logs"
    if cp -- "$log" "$logs/$host.log"; then
        echo "The host $host is forgotten now; its log is kept in"
        echo "  $logs/$host.log"
    else
        echo "The host $host is forgotten now, and its log could not be kept."
    fi
else
    echo "The host's log:"
    echo "  $(outside "$log")"
fi

if [ "$forgotten" = 1 ]; then
    :
elif [ "$has_marker" = 1 ]; then
    echo "The product's files:"
    echo "  $state/usr/upper/share/tembrel-frt-agent"
    echo "  $state/etc/upper/tembrel-frt-agent"
    echo "Run demo/run.sh again to upgrade or remove it; --reset forgets the host."
else
    echo "The product is not installed; demo/run.sh installs it, --reset forgets the host."
fi
exit "$status"
