#!/bin/sh
# Brings in the system packages that a product needs, with the host's package manager.
#
# usage: pm.sh --check CODENAME [--logfile PATH]
#        pm.sh --install CODENAME --logfile PATH
#
# The packages of each product are listed in packages/CODENAME beside this script.
#
# --check prints the packages that are not installed, one a line: "m NAME" for a mandatory
#   package, "o NAME" for an optional one, the mandatory lines first. Exit 0; 124 when no
#   package manager is found, the list then naming what must be installed by hand; 1 when the
#   check itself failed (a message on standard output).
# --install installs the missing mandatory packages, then the optional ones, one at a time.
#   Exit 0, printing the optional packages that could not be installed (nothing when all went
#   in); 123 when another process still holds the package manager's lock after the wait;
#   1 otherwise, printing the packages that failed ("m NAME" lines) or a message.
#
# Package managers: apt (with dpkg), dnf, yum and zypper (with rpm), looked for in this order.
# Each runs non-interactively, with its standard input from /dev/null. Everything else this
# script and the package manager have to say goes to the log file, never to standard error:
# the installer's screens are on the terminal while it runs. An empty --logfile means no log;
# a log that cannot be written (a missing or read-only directory, not a regular file) loses
# only the records.
#
# Environment:
#   TMB_PM_LOCK_TIMEOUT   seconds to wait for a lock held by another process (default 120)
#   TMB_PM_MANAGER        apt, dnf, yum, zypper or none: use this one instead of looking

# Not -e: every failure that matters is handled where it happens, and a package that does not
# install is no reason to stop before the others are tried.
set -u

here=$(cd "$(dirname "$0")" && pwd -P)
job=
codename=
log_path=
log_given=0
logfile=
own_log=
timeout=${TMB_PM_LOCK_TIMEOUT:-120}
lock_failed=0

# Appends a record to the log, once the log has been found usable; a record that cannot be
# written is lost.
log() {
    if [ -n "$logfile" ]; then
        printf '%s: pm.sh: %s\n' "$(date +%Y-%m-%dT%T%z)" "$*" 2>/dev/null >>"$logfile"
    fi
    return 0
}

fail() {
    printf 'pm.sh: %s\n' "$1"
    log "$1"
    exit 1
}

# shellcheck disable=SC2317 # called by the traps
cleanup() {
    rm -f -- ${own_log:+"$own_log"}
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

exec </dev/null

while [ "$#" -gt 0 ]; do
    case $1 in
        --check | --install)
            [ "$#" -ge 2 ] || fail "$1 needs a product codename"
            job=${1#--}
            codename=$2
            shift
            ;;
        --logfile)
            [ "$#" -ge 2 ] || fail "--logfile needs a path"
            log_path=$2
            log_given=1
            shift
            ;;
        --logfile=*)
            log_path=${1#--logfile=}
            log_given=1
            ;;
        *) fail "unknown argument $1 (usage: pm.sh --check CODENAME | --install CODENAME --logfile PATH)" ;;
    esac
    shift
done
[ -n "$job" ] || fail "usage: pm.sh --check CODENAME | --install CODENAME --logfile PATH"
if [ "$job" = install ] && [ "$log_given" = 0 ]; then
    fail "--install needs --logfile PATH"
fi
case $codename in
    '' | *[!a-z0-9_-]*) fail "bad product codename '$codename'" ;;
esac
case $timeout in
    '' | *[!0-9]*) fail "TMB_PM_LOCK_TIMEOUT must be a number of seconds, not '$timeout'" ;;
esac

# Only a regular file will do (appending to a FIFO would wait for a reader forever). The check
# redirects `true`: a failed redirection on the special built-in `:` would end the shell.
if [ -n "$log_path" ] && { [ ! -e "$log_path" ] || [ -f "$log_path" ]; } &&
    true 2>/dev/null >>"$log_path"; then
    logfile=$log_path
fi
# Without a log of its own, the package manager's output is still needed to tell a lock; when
# not even a work file can be made, a lock is told by the exit status alone.
if [ -z "$logfile" ] && [ "$job" = install ]; then
    own_log=$(mktemp "${TMPDIR:-/tmp}/pm.XXXXXX" 2>/dev/null) || own_log=
    logfile=${own_log:-/dev/null}
fi
if [ -n "$logfile" ]; then
    exec 2>>"$logfile"
else
    exec 2>/dev/null
fi

list=$here/packages/$codename
[ -r "$list" ] || fail "no package list for the product '$codename' ($list)"

has() {
    command -v "$1" >/dev/null 2>&1
}

manager_present() {
    case $1 in
        apt) has apt-get && has dpkg-query ;;
        dnf | yum | zypper) has "$1" && has rpm ;;
        none) return 0 ;;
        *) return 1 ;;
    esac
}

manager=
if [ -n "${TMB_PM_MANAGER:-}" ]; then
    manager_present "$TMB_PM_MANAGER" ||
        fail "TMB_PM_MANAGER=$TMB_PM_MANAGER: no such package manager here (apt, dnf, yum, zypper, none)"
    manager=$TMB_PM_MANAGER
else
    for candidate in apt dnf yum zypper none; do
        if manager_present "$candidate"; then
            manager=$candidate
            break
        fi
    done
fi

# The family decides which package names and which database apply; without a manager it
# comes from whichever database there is, if any.
case $manager in
    apt) family=deb ;;
    dnf | yum | zypper) family=rpm ;;
    *)
        if has dpkg-query; then
            family=deb
        elif has rpm; then
            family=rpm
        else
            family=
        fi
        ;;
esac

installed() {
    case $family in
        deb) [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ] ;;
        rpm) rpm -q --quiet "$1" >/dev/null 2>&1 ;;
        *) return 1 ;;
    esac
}

# The missing packages, one name a line.
missing_mandatory=
missing_optional=
newline='
'
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    set -f
    # shellcheck disable=SC2086
    set -- $line
    set +f
    case ${1:-#} in
        '#'*) continue ;;
    esac
    if [ "$#" -ne 3 ]; then
        fail "$list, line $number: expected KIND DEBIAN-NAME RPM-NAME: $line"
    fi
    for name in "$2" "$3"; do
        case $name in
            - | [A-Za-z0-9]*) ;;
            *) fail "$list, line $number: bad package name $name" ;;
        esac
        case $name in
            *[!A-Za-z0-9.+_-]*) fail "$list, line $number: bad package name $name" ;;
        esac
    done
    case $family in
        deb) name=$2 ;;
        rpm) name=$3 ;;
        *)
            if [ "$2" = "$3" ] || [ "$3" = - ]; then
                name=$2
            elif [ "$2" = - ]; then
                name=$3
            else
                name="$2 (RPM: $3)"
            fi
            ;;
    esac
    if [ "$name" = - ] || installed "$name"; then
        continue
    fi
    case $1 in
        m) missing_mandatory=$missing_mandatory$name$newline ;;
        o) missing_optional=$missing_optional$name$newline ;;
        *) fail "$list, line $number: the kind must be m or o, not $1" ;;
    esac
done <"$list"

print_list() {
    # $1: marker, $2: names a line
    printf '%s' "$2" | sed "s/^/$1 /"
}

# Names a line, as words on one line (for the log).
words() {
    printf '%s' "$1" | tr '\n' ' ' | sed 's/ $//'
}

missing_words=$(words "$missing_mandatory$missing_optional")
log "package manager: $manager${family:+, $family packages}; missing for $codename: ${missing_words:-nothing}"

if [ "$job" = check ]; then
    print_list m "$missing_mandatory"
    print_list o "$missing_optional"
    if [ "$manager" = none ] && [ -n "$missing_mandatory$missing_optional" ]; then
        exit 124
    fi
    exit 0
fi

# --install from here on.

if [ -z "$missing_mandatory$missing_optional" ]; then
    log "nothing to install"
    exit 0
fi
if [ "$manager" = none ]; then
    log "no package manager found; install these packages by hand"
    if [ -n "$missing_mandatory" ]; then
        print_list m "$missing_mandatory"
        exit 1
    fi
    print_list o "$missing_optional"
    exit 0
fi

# Who holds the package manager's lock: "PID (COMMAND) through FILE", or nothing. A pid file
# outlives a crash, and its pid may have gone to another program since (pid 1 after a reboot):
# it counts only while it names a live package manager. A process that has ended but is not
# reaped yet (state Z) holds nothing either.
pid_lock_holder() {
    for file in "$@"; do
        [ -r "$file" ] || continue
        pid=$(sed -n '1{s/[^0-9]//g;p;}' "$file" 2>/dev/null)
        case $pid in
            '' | "$$") continue ;;
        esac
        state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
        case $state in
            '' | Z | X) continue ;;
        esac
        comm=$(cat "/proc/$pid/comm" 2>/dev/null)
        case $comm in
            dnf | dnf-3 | dnf4 | dnf5 | dnf-automatic | microdnf | yum | yum-cron | zypper | \
                packagekitd | y2base)
                printf '%s (%s) through %s\n' "$pid" "$comm" "$file"
                return 0
                ;;
        esac
    done
    return 1
}

lock_holder() {
    case $manager in
        # apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout) and names its holder in
        # the log; a lock list would also show the locks of other mount namespaces.
        apt) return 1 ;;
        dnf) pid_lock_holder /var/lib/dnf/rpmdb_lock.pid /var/cache/dnf/metadata_lock.pid \
            /var/cache/dnf/download_lock.pid ;;
        yum) pid_lock_holder /var/run/yum.pid ;;
        zypper) pid_lock_holder /run/zypp.pid /var/run/zypp.pid ;;
        *) return 1 ;;
    esac
}

wait_for_lock() {
    holder=$(lock_holder) || return 0
    deadline=$(($(date +%s) + timeout))
    log "the package manager's lock is held by process $holder; waiting up to $timeout s"
    while holder=$(lock_holder); do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            log "the lock is still held by process $holder after $timeout s"
            return 1
        fi
        sleep 1
    done
    log "the lock is free now"
    return 0
}

# Whether the output of the command that run_tool ran last matches the pattern $1.
said() {
    [ -n "$start" ] && tail -c +"$((start + 1))" "$logfile" 2>/dev/null | grep -Eq -- "$1"
}

# Runs a package manager command with its output in the log; tells from the output whether
# it failed on a lock that another process holds.
run_tool() {
    log "running: $*"
    # Where the command's output begins in the log; when that is unknown, the output tells
    # nothing (an earlier command's lock message must not count).
    start=$(wc -c <"$logfile" 2>/dev/null) || start=
    case $start in
        *[0-9]*) case $start in *[!0-9\ ]*) start= ;; esac ;;
        *) start= ;;
    esac
    "$@" </dev/null >>"$logfile" 2>&1
    status=$?
    log "exit status $status: $*"
    lock_failed=0
    if [ "$status" -ne 0 ] && said \
        'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock the administration directory|Existing lock|System management is locked|ZYPP_LOCK'; then
        lock_failed=1
    fi
    if [ "$manager" = zypper ] && [ "$status" -eq 7 ]; then
        lock_failed=1
    fi
    return "$status"
}

apt_install() {
    run_tool env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -q -y \
        -o "DPkg::Lock::Timeout=$timeout" -o Dpkg::Options::=--force-confdef \
        -o Dpkg::Options::=--force-confold install "$1"
}

# apt-get works from its package lists; they are refreshed (once) only when a package cannot
# be found or fetched with them.
apt_lists_fresh=0
apt_install_fresh() {
    apt_install "$1" && return 0
    status=$?
    if [ "$lock_failed" = 1 ] || [ "$apt_lists_fresh" = 1 ] ||
        ! said 'Unable to locate package|has no installation candidate|Failed to fetch'; then
        return "$status"
    fi
    apt_lists_fresh=1
    run_tool env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -q \
        -o "DPkg::Lock::Timeout=$timeout" update
    if [ "$lock_failed" = 1 ]; then
        return 1
    fi
    apt_install "$1"
}

install_package() {
    case $manager in
        apt) apt_install_fresh "$1" ;;
        dnf) run_tool env LC_ALL=C dnf -y install "$1" ;;
        yum) run_tool env LC_ALL=C yum -y --setopt=exit_on_lock=True install "$1" ;;
        zypper) run_tool env LC_ALL=C "ZYPP_LOCK_TIMEOUT=$timeout" zypper --non-interactive \
            install --auto-agree-with-licenses "$1" ;;
    esac
}

# Installs the packages named in $1 one at a time; those still missing afterwards are left in
# $not_installed, one a line. Exits 123 when a lock stops it. It runs in this shell, not in a
# command substitution, so that its "exit 123" ends the script.
install_each() {
    not_installed=
    set -f
    for name in $1; do
        if ! wait_for_lock; then
            exit 123
        fi
        if ! install_package "$name" && [ "$lock_failed" = 1 ]; then
            log "another process holds the package manager's lock"
            exit 123
        fi
        if ! installed "$name"; then
            log "$name is not installed"
            not_installed=$not_installed$name$newline
        fi
    done
    set +f
}

install_each "$missing_mandatory"
if [ -n "$not_installed" ]; then
    log "mandatory packages could not be installed: $(words "$not_installed")"
    print_list m "$not_installed"
    exit 1
fi
install_each "$missing_optional"
if [ -n "$not_installed" ]; then
    log "optional packages not installed: $(words "$not_installed")"
    print_list o "$not_installed"
else
    log "every package is installed"
fi
exit 0
