#!/bin/sh
# One simulated TKC Linux host of the fleet: run in the host's own network namespace, it enters
# a private mount and UTS namespace, makes the host's file systems its own and becomes the
# host's sshd. /usr, /etc and /var are overlays whose changes land in STATE; /run (with
# /run/lock), /tmp and /root are private tmpfs; /proc/sys/kernel/printk is STATE/printk. rpm and
# uname in /usr/local/bin answer as a TKC Linux host of PROFILE (the demo's hosts):
#   tkc          TKC Linux 4.0.0-464 with a supported kernel
#   old-kernel   no installed tkkernel package is new enough
#   low-disk     the file systems under /usr and /etc are nearly full (2 MiB)
#   selinux      SELinux enforcing (a warning an unattended run passes)
#   read-only-etc  a supported host whose /etc cannot be written: the check passes, the
#                installation fails
#   small-var    a supported host whose /var holds 1 MiB (STATE/small-var, a tmpfs that the test
#                may grow through /var/lib/fleet-small-var): a tarball fits, the unpacked
#                release does not
#   kill-installer  a supported host whose installer is killed (kill -9) by the back-end's
#                first installation run, just before that back-end starts: the installer
#                writes no result file while its back-end goes on (uname, which the
#                installer's back-end command line runs, does it)
#   drop-link    a supported host whose network link goes down during its first installation
#                (uname, which the back-end's command line runs, does it)
#   kill-backend  a supported host whose back-end's first installation run is killed (kill -9)
#                at its first rename, once its journal is in place: the job is left unfinished
#                for the next run to undo (uname starts strace on the back-end's shell for it)
#   kill-upgrade  a supported host whose first upgrade is killed (kill -9 of the installer's
#                process group, back-end included) once its first back-end run has moved the
#                old release aside: no recovery can run, the journal holds the job (uname, which
#                the second back-end run's command line runs, does it)
# apt-get is a stand-in that installs nothing. Only root may log in, with the key in PUBKEY.
#
# usage: host.sh STATE NAME PROFILE HOST-KEY PUBKEY     (in the host's network namespace)
set -eu

if [ "$#" -ne 5 ]; then
    echo "usage: host.sh STATE NAME PROFILE HOST-KEY PUBKEY" >&2
    exit 64
fi
state=$1
name=$2
profile=$3
host_key=$4
pubkey=$5

if [ "${FLEET_HOST_INSIDE:-}" != 1 ]; then
    FLEET_HOST_INSIDE=1 exec unshare --mount --uts --propagation private -- sh "$0" "$@"
fi
unset FLEET_HOST_INSIDE

hostname "$name"

small=$state
if [ "$profile" = low-disk ]; then
    # The product's file systems are nearly full; /var (the staged release, the log) is not.
    mkdir -p "$state/small"
    mount -t tmpfs -o size=2m,mode=0755 tmpfs "$state/small"
    small=$state/small
fi
var=$state
if [ "$profile" = small-var ]; then
    mkdir -p "$state/small-var"
    mount -t tmpfs -o size=1m,mode=0755 tmpfs "$state/small-var"
    var=$state/small-var
fi
for layer in usr etc var; do
    base=$var
    if [ "$layer" != var ]; then
        base=$small
    fi
    mkdir -p "$base/$layer/upper" "$base/$layer/work"
    mount -t overlay overlay \
        -o "lowerdir=/$layer,upperdir=$base/$layer/upper,workdir=$base/$layer/work" "/$layer"
done
if [ "$profile" = small-var ]; then
    # Where the test grows or shrinks /var: STATE may lie under /tmp, /run or /root, which are
    # covered below.
    mkdir -p /var/lib/fleet-small-var
    mount --bind "$state/small-var" /var/lib/fleet-small-var
fi
[ -f "$state/printk" ] || cat /proc/sys/kernel/printk >"$state/printk"
mount --bind "$state/printk" /proc/sys/kernel/printk

# Everything the host needs from the test's folder is copied in before /run, /root and /tmp
# are covered: that folder may lie under one of them.
mkdir -p /etc/ssh/fleet
cp "$host_key" /etc/ssh/fleet/host_key
chmod 600 /etc/ssh/fleet/host_key
key=$(cat "$pubkey")

release_package=kestrane-release-4.0.0-464
release=4.0.0.464
kernels='2.6.18.028stab053.1
2.6.32.042stab044.11'
running=2.6.32-042stab044.11
if [ "$profile" = old-kernel ]; then
    kernels=2.6.18.028stab053.1
    running=2.6.18-028stab053.1
fi
bin=/usr/local/bin
cat >"$bin/rpm" <<EOF
#!/bin/sh
# rpm of the simulated host: it knows the platform's release package and its kernels.
case \$1 in
    -qf)
        if [ "\$2" = --qf ]; then
            printf '%s' "$release"
        else
            echo "$release_package"
        fi
        ;;
    -q)
        for last in "\$@"; do :; done
        if [ "\$last" = tkkernel ]; then
            printf '%s\n' "$kernels"
        else
            echo "package \$last is not installed"
            exit 1
        fi
        ;;
    *)
        echo "rpm (simulated host): only the platform queries are answered here" >&2
        exit 1
        ;;
esac
EOF
cat >"$bin/uname" <<EOF
#!/bin/sh
# uname of the simulated host: its running kernel.
if [ "\$*" = -r ]; then
    echo "$running"
else
    exec $(command -v uname) "\$@"
fi
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
# apt-get of the simulated host: it installs nothing.
for last in "$@"; do :; done
case " $* " in
    *" install "*)
        echo "apt-get (simulated host): $last is not installed here"
        exit 100
        ;;
esac
EOF
chmod 755 "$bin/rpm" "$bin/uname" "$bin/apt-get"
if [ "$profile" = kill-backend ]; then
    # Run from the back-end's command line (sh -c "./installer-cli ... -i Manifest"), the
    # first time only: strace attaches to that shell, follows it to the back-end and kills that
    # at its first renameat2 (the first new file put in place, its journal written before).
    mv "$bin/uname" "$bin/uname.host"
    cat >"$bin/uname" <<'EOF'
#!/bin/sh
flag=/var/lib/fleet-backend-killed
backend() {
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q '^sh -c ./installer-cli .* -i Manifest'
}
# The shell of the command line is the topmost such process (a subshell of it may be between).
shell=
pid=$PPID
while [ ! -e "$flag" ] && [ "${pid:-0}" -gt 1 ] && backend "$pid"; do
    shell=$pid
    pid=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null)
done
if [ -n "$shell" ]; then
    : >"$flag"
    strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:signal=KILL:when=1 \
        -p "$shell" </dev/null >/dev/null 2>&1 &
    tries=0
    while [ "$(awk '$1 == "TracerPid:" { print $2 }' "/proc/$shell/status")" = 0 ] &&
        [ "$tries" -lt 500 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
fi
exec /usr/local/bin/uname.host "$@"
EOF
    chmod 755 "$bin/uname"
fi
if [ "$profile" = kill-installer ]; then
    # Run from the back-end's command line (sh -c "./installer-cli ... -i Manifest"), the
    # first time only: kill -9 of the installer above it, found among the next few ancestors.
    mv "$bin/uname" "$bin/uname.host"
    cat >"$bin/uname" <<'EOF'
#!/bin/sh
flag=/var/lib/fleet-installer-killed
pid=$PPID
hops=0
backend=no
while [ ! -e "$flag" ] && [ "$hops" -lt 5 ] && [ "${pid:-0}" -gt 1 ]; do
    if [ "$backend" = yes ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = install ]; then
        : >"$flag"
        kill -KILL "$pid"
        break
    fi
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'installer-cli .* -i Manifest'; then
        backend=yes
    fi
    pid=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null)
    hops=$((hops + 1))
done
exec /usr/local/bin/uname.host "$@"
EOF
    chmod 755 "$bin/uname"
fi
if [ "$profile" = kill-upgrade ]; then
    # Run from the back-end's command line (its shell, or a subshell of it) of an upgrade's
    # second run, "-i Manifest" while the first run's journal holds the old release moved
    # aside, the first time only: kill -9 of every process of the installer's group at once,
    # as a service manager's kill does, the back-end's shell and this one included.
    mv "$bin/uname" "$bin/uname.host"
    cat >"$bin/uname" <<'EOF'
#!/bin/sh
flag=/var/lib/fleet-upgrade-killed
if [ ! -e "$flag" ] && [ -e /var/lib/tembrel-frt-agent/journal ] &&
    tr '\0' ' ' <"/proc/$PPID/cmdline" 2>/dev/null | grep -q 'installer-cli .* -i Manifest'; then
    group=$(awk '{ print $5 }' "/proc/$$/stat")
    # The group is the installer's own (the role starts it in a session of its own).
    if [ "$(cat "/proc/$group/comm" 2>/dev/null)" = install ]; then
        : >"$flag"
        kill -9 "-$group"
    fi
fi
exec /usr/local/bin/uname.host "$@"
EOF
    chmod 755 "$bin/uname"
fi
if [ "$profile" = drop-link ]; then
    # Run from the back-end's command line of the first installation (its shell, or a subshell
    # of it): the host's link goes down mid-task, the installation goes on.
    mv "$bin/uname" "$bin/uname.host"
    cat >"$bin/uname" <<'EOF'
#!/bin/sh
flag=/var/lib/fleet-link-dropped
if [ ! -e "$flag" ] &&
    tr '\0' ' ' <"/proc/$PPID/cmdline" 2>/dev/null | grep -q 'installer-cli .* -i Manifest'; then
    : >"$flag"
    ip link set eth0 down
fi
exec /usr/local/bin/uname.host "$@"
EOF
    chmod 755 "$bin/uname"
fi
if [ "$profile" = selinux ]; then
    printf '#!/bin/sh\necho Enforcing\n' >"$bin/getenforce"
    chmod 755 "$bin/getenforce"
fi

# Without PAM, sshd turns away an account whose password is locked ("!"), keys or not; the
# host's root gets no password at all instead, in the host's own /etc.
if [ "$(passwd -S root | awk '{ print $2 }')" = L ]; then
    usermod -p '*' root
fi

if [ "$profile" = read-only-etc ]; then
    mount -o remount,ro /etc
fi

mount -t tmpfs -o mode=0755,size=16m tmpfs /run
mkdir -p /run/lock /run/sshd
chmod 1777 /run/lock
mount -t tmpfs -o mode=0700,size=64m tmpfs /root
mkdir -m 700 /root/.ssh
printf '%s\n' "$key" >/root/.ssh/authorized_keys
chmod 600 /root/.ssh/authorized_keys
mount -t tmpfs -o mode=1777,size=64m tmpfs /tmp

exec /usr/sbin/sshd -D -e -f /dev/null -h /etc/ssh/fleet/host_key \
    -o PidFile=none \
    -o PermitRootLogin=prohibit-password \
    -o PubkeyAuthentication=yes \
    -o PasswordAuthentication=no \
    -o KbdInteractiveAuthentication=no \
    -o UsePAM=no \
    -o StrictModes=yes \
    -o AuthorizedKeysFile=.ssh/authorized_keys \
    -o "Subsystem sftp internal-sftp" \
    -o PrintMotd=no \
    -o MaxStartups=64
