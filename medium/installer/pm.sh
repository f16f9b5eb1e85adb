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
# a log that cannot be written (a missing or read-only directory, a FIFO that nobody reads)
# loses only the records. The log is opened once, as the installer opens it: as named (a
# device such as /dev/null or /dev/stderr, a FIFO, a file), but not through a link that
# another user planted in a sticky directory everyone may write to (/tmp), not into a file or
# FIFO of another user's there or a file with a second name; a file put in its place meanwhile
# is not followed.
#
# Environment:
#   TMB_PM_LOCK_TIMEOUT   seconds to wait for a lock held by another process (default 120)
#   TMB_PM_MANAGER        apt, dnf, yum, zypper or none: use this one instead of looking
#   TMPDIR                where the work file for the package manager's output is made
#                         (default /tmp): a directory that no other user can write to, or a
#                         sticky one, as the installer hands it; the file is opened once and
#                         its name removed at once

# Not -e: every failure that matters is handled where it happens, and a package that does not
# install is no reason to stop before the others are tried. Every function but main runs in a
# subshell of its own or only reads its arguments: nothing is shared but the descriptors, the
# log on 3 (or /dev/null) and standard error joined to it.
set -u

# Appends a record to the log; a record that cannot be written is lost.
log() {
    printf '%s: pm.sh: %s\n' "$(date +%Y-%m-%dT%T%z)" "$*" >&3 2>/dev/null
    return 0
}

fail() {
    printf 'pm.sh: %s\n' "$1"
    log "$1"
    exit 1
}

# Whether the directory $1 is sticky and writable by everyone (/tmp, /var/tmp, /dev/shm).
shared_sticky() {
    [ -n "$(find "$1" -maxdepth 0 -perm -1002 2>/dev/null)" ]
}

# Whether $1, a link or a file in the directory $2, may be used: in a sticky directory that
# everyone may write to, only when it is this user's or that directory owner's.
owned_as_allowed() (
    shared_sticky "$2" || return 0
    owner=$(stat -c %u -- "$1") || return 1
    [ "$owner" = "$(id -u)" ] || [ "$owner" = "$(stat -L -c %u -- "$2")" ]
)

# Whether the log at $1 may be opened by the rules above; prints the device and inode of what
# it is (nothing when it is yet to be made).
log_allowed() (
    path=$1
    dir=$(dirname -- "$path")
    on_the_way=$dir
    while [ "$(dirname -- "$on_the_way")" != "$on_the_way" ]; do
        if [ -L "$on_the_way" ]; then
            owned_as_allowed "$on_the_way" "$(dirname -- "$on_the_way")" || return 1
        fi
        on_the_way=$(dirname -- "$on_the_way")
    done
    if [ ! -e "$path" ]; then
        [ ! -L "$path" ] || return 1 # a link to nothing: not made through it
        return 0
    fi
    owned_as_allowed "$path" "$dir" || return 1
    [ ! -d "$path" ] || return 1
    if [ ! -L "$path" ] && [ -f "$path" ] && shared_sticky "$dir"; then
        [ "$(stat -c %h -- "$path")" = 1 ] || return 1
    fi
    stat -L -c %d:%i -- "$path"
)

# Opens the FIFO $1 on descriptor 3 without waiting for a reader: read and write first, which
# does not wait on Linux, and so gives the open for appending a reader. One that nobody else
# reads takes no record (the programs run here would get SIGPIPE on it): /dev/null instead.
open_fifo_log() {
    true 2>/dev/null 4<>"$1" || return 0
    exec 4<>"$1"
    exec 3>>"$1"
    exec 4<&-
    if ! (trap '' PIPE && printf '%s: pm.sh: logging to the FIFO %s\n' \
        "$(date +%Y-%m-%dT%T%z)" "$1" >&3) 2>/dev/null; then
        exec 3>/dev/null
    fi
}

# Opens the log $1 on descriptor 3 (/dev/null when it may not or cannot be), standard error
# with it. A missing file is made exclusively, never through a link; once open, it must still be
# what was checked. A redirection is tried on `true` first: a failed one on `exec`, a special
# built-in, would end the shell.
open_log() {
    exec 3>/dev/null
    if [ -n "$1" ] && checked=$(log_allowed "$1"); then
        if [ -z "$checked" ] && (set -C && true >"$1") 2>/dev/null; then
            checked=$(stat -c %d:%i -- "$1" 2>/dev/null)
        fi
        if [ -n "$checked" ] && [ -p "$1" ]; then
            open_fifo_log "$1"
        elif [ -n "$checked" ] && true 2>/dev/null >>"$1"; then
            exec 3>>"$1"
        fi
        if [ "$(stat -L -c %d:%i /dev/fd/3)" != "$checked" ]; then
            exec 3>/dev/null
        fi
    fi
    exec 2>&3
}

# Makes the work file that holds the package manager's output and sets work_file to the path
# that reads it, /dev/fd/4: the file is opened once on descriptor 4, right after mktemp made it
# (appending, so that nothing is cut through a link put in its place), and its name removed, so
# that nothing in TMPDIR can be swapped for it afterwards. work_file is /dev/null when there is
# none: no file could be made, or the one opened is not the empty plain file of this user's
# that mktemp made.
open_work_file() {
    work_file=/dev/null
    made=$(mktemp "${TMPDIR:-/tmp}/pm.XXXXXX" 2>/dev/null) || return 0
    if true 2>/dev/null >>"$made"; then
        exec 4>>"$made"
        if [ -f /dev/fd/4 ] && [ ! -L "$made" ] &&
            [ "$(stat -L -c %u:%h:%s -- /dev/fd/4)" = "$(id -u):1:0" ] &&
            [ "$(stat -L -c %d:%i -- /dev/fd/4)" = "$(stat -c %d:%i -- "$made")" ]; then
            work_file=/dev/fd/4
        else
            exec 4>&-
        fi
    fi
    rm -f -- "$made"
}

has() (
    command -v "$1" >/dev/null 2>&1
)

manager_present() (
    case $1 in
        apt) has apt-get && has dpkg-query ;;
        dnf | yum | zypper) has "$1" && has rpm ;;
        none) return 0 ;;
        *) return 1 ;;
    esac
)

# The package manager to use: TMB_PM_MANAGER's, or the first one present.
find_manager() (
    if [ -n "${TMB_PM_MANAGER:-}" ]; then
        manager_present "$TMB_PM_MANAGER" || return 1
        echo "$TMB_PM_MANAGER"
        return 0
    fi
    for candidate in apt dnf yum zypper none; do
        if manager_present "$candidate"; then
            echo "$candidate"
            return 0
        fi
    done
)

# The family decides which package names and which database apply; without a manager it
# comes from whichever database there is, if any.
family_of() (
    case $1 in
        apt) echo deb ;;
        dnf | yum | zypper) echo rpm ;;
        *)
            if has dpkg-query; then
                echo deb
            elif has rpm; then
                echo rpm
            fi
            ;;
    esac
)

# Whether the package $1 is installed, in the database of the family $2.
installed() (
    case $2 in
        deb) [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ] ;;
        rpm) rpm -q --quiet "$1" >/dev/null 2>&1 ;;
        *) return 1 ;;
    esac
)

# The packages of the list $1 that are missing for the family $2: "m NAME" and "o NAME" lines
# in the list's order. Exits 1 with the message alone when the list is bad.
missing_packages() (
    list=$1
    family=$2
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
            echo "$list, line $number: expected KIND DEBIAN-NAME RPM-NAME: $line"
            exit 1
        fi
        for name in "$2" "$3"; do
            case $name in
                - | [A-Za-z0-9]*) ;;
                *) echo "$list, line $number: bad package name $name" && exit 1 ;;
            esac
            case $name in
                *[!A-Za-z0-9.+_-]*) echo "$list, line $number: bad package name $name" && exit 1 ;;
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
        if [ "$name" = - ] || installed "$name" "$family"; then
            continue
        fi
        case $1 in
            m | o) echo "$1 $name" ;;
            *) echo "$list, line $number: the kind must be m or o, not $1" && exit 1 ;;
        esac
    done <"$list"
)

# The names of the lines of $2 marked $1, one a line.
names_marked() (
    printf '%s\n' "$2" | sed -n "s/^$1 //p"
)

print_list() (
    # $1: marker, $2: names a line
    [ -z "$2" ] || printf '%s\n' "$2" | sed "s/^/$1 /"
)

# Names a line, as words on one line (for the log).
words() (
    printf '%s' "$1" | tr '\n' ' ' | sed 's/ $//'
)

# Who holds the package manager's lock: "PID (COMMAND) through FILE", or nothing. A pid file
# outlives a crash, and its pid may have gone to another program since (pid 1 after a reboot):
# it counts only while it names a live package manager. A process that has ended but is not
# reaped yet (state Z) holds nothing either.
pid_lock_holder() (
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
)

lock_holder() (
    case $1 in
        # apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout) and names its holder in
        # the log; a lock list would also show the locks of other mount namespaces.
        apt) return 1 ;;
        dnf) pid_lock_holder /var/lib/dnf/rpmdb_lock.pid /var/cache/dnf/metadata_lock.pid \
            /var/cache/dnf/download_lock.pid ;;
        yum) pid_lock_holder /var/run/yum.pid ;;
        zypper) pid_lock_holder /run/zypp.pid /var/run/zypp.pid ;;
        *) return 1 ;;
    esac
)

# Waits up to $2 seconds while another process holds the lock of the manager $1.
wait_for_lock() (
    holder=$(lock_holder "$1") || return 0
    deadline=$(($(date +%s) + $2))
    log "the package manager's lock is held by process $holder; waiting up to $2 s"
    while holder=$(lock_holder "$1"); do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            log "the lock is still held by process $holder after $2 s"
            return 1
        fi
        sleep 1
    done
    log "the lock is free now"
    return 0
)

# Whether the output in the work file $1 of the command run_tool ran last matches the pattern
# $2.
said() (
    [ -s "$1" ] && grep -Eq -- "$2" "$1"
)

# Runs a package manager command (the rest of the arguments) for the manager $1, its output
# into the work file $2 (none: /dev/null) and then the log. Its exit status, or 123 when the
# output or the status tell that it failed on a lock that another process holds. The work file
# is descriptor 4's, written only through it: emptied, then appended to.
run_tool() (
    manager=$1
    work=$2
    shift 2
    log "running: $*"
    if [ "$work" = /dev/null ]; then
        "$@" </dev/null >/dev/null 2>&1
    else
        truncate -s 0 "$work" 2>/dev/null
        "$@" </dev/null >&4 2>&1 4>&-
    fi
    status=$?
    [ "$work" = /dev/null ] || cat -- "$work" >&3 2>/dev/null
    log "exit status $status: $*"
    if [ "$status" -ne 0 ] && said "$work" \
        'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock the administration directory|Existing lock|System management is locked|ZYPP_LOCK'; then
        return 123
    fi
    if [ "$manager" = zypper ] && [ "$status" -eq 7 ]; then
        return 123
    fi
    return "$status"
)

apt_install() (
    run_tool apt "$3" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -q -y \
        -o "DPkg::Lock::Timeout=$2" -o Dpkg::Options::=--force-confdef \
        -o Dpkg::Options::=--force-confold install "$1"
)

# apt-get works from its package lists; they are refreshed (once a run: $4 is 1 once they
# were) only when a package cannot be found or fetched with them. Prints "fresh" when it
# refreshed them.
apt_install_fresh() (
    package=$1 timeout=$2 work=$3
    apt_install "$package" "$timeout" "$work" && return 0
    status=$?
    if [ "$status" = 123 ] || [ "$4" = 1 ] ||
        ! said "$work" 'Unable to locate package|has no installation candidate|Failed to fetch'; then
        return "$status"
    fi
    echo fresh
    run_tool apt "$work" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -q \
        -o "DPkg::Lock::Timeout=$timeout" update
    [ "$?" = 123 ] && return 123
    apt_install "$package" "$timeout" "$work"
)

# Installs the package $1 with the manager $2, waiting $3 seconds for a lock, output through
# the work file $4; $5 is 1 once apt's lists were refreshed. 123 for a lock.
install_package() (
    case $2 in
        apt) apt_install_fresh "$1" "$3" "$4" "$5" ;;
        dnf) run_tool dnf "$4" env LC_ALL=C dnf -y install "$1" ;;
        yum) run_tool yum "$4" env LC_ALL=C yum -y --setopt=exit_on_lock=True install "$1" ;;
        zypper) run_tool zypper "$4" env LC_ALL=C "ZYPP_LOCK_TIMEOUT=$3" zypper --non-interactive \
            install --auto-agree-with-licenses "$1" ;;
    esac
)

# Installs the packages named in $1 (one a line) one at a time with the manager $2 of the
# family $3, waiting $4 seconds for a lock, through the work file $5; prints those still
# missing afterwards, one a line. 123 when a lock stops it.
install_each() (
    fresh=0
    set -f
    for name in $1; do
        if ! wait_for_lock "$2" "$4"; then
            return 123
        fi
        said=$(install_package "$name" "$2" "$4" "$5" "$fresh")
        status=$?
        [ "$said" = fresh ] && fresh=1
        if [ "$status" = 123 ]; then
            log "another process holds the package manager's lock"
            return 123
        fi
        if ! installed "$name" "$3"; then
            log "$name is not installed"
            echo "$name"
        fi
    done
)

main() {
    exec </dev/null
    usage_line='pm.sh --check CODENAME | --install CODENAME --logfile PATH'
    job=
    codename=
    log_path=
    log_given=0
    timeout=${TMB_PM_LOCK_TIMEOUT:-120}
    exec 3>/dev/null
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
            *) fail "unknown argument $1 (usage: $usage_line)" ;;
        esac
        shift
    done
    [ -n "$job" ] || fail "usage: $usage_line"
    if [ "$job" = install ] && [ "$log_given" = 0 ]; then
        fail "--install needs --logfile PATH"
    fi
    case $codename in
        '' | *[!a-z0-9_-]*) fail "bad product codename '$codename'" ;;
    esac
    case $timeout in
        '' | *[!0-9]*) fail "TMB_PM_LOCK_TIMEOUT must be a number of seconds, not '$timeout'" ;;
    esac
    open_log "$log_path"

    list=$(cd "$(dirname "$0")" && pwd -P)/packages/$codename
    [ -r "$list" ] || fail "no package list for the product '$codename' ($list)"
    manager=$(find_manager) ||
        fail "TMB_PM_MANAGER=${TMB_PM_MANAGER:-}: no such package manager here (apt, dnf, yum, zypper, none)"
    family=$(family_of "$manager")
    missing=$(missing_packages "$list" "$family") || fail "$missing"
    mandatory=$(names_marked m "$missing")
    optional=$(names_marked o "$missing")

    missing_words=$(printf '%s\n%s\n' "$mandatory" "$optional" | sed '/^$/d')
    missing_words=$(words "$missing_words")
    log "package manager: $manager${family:+, $family packages}; missing for $codename: ${missing_words:-nothing}"

    if [ "$job" = check ]; then
        print_list m "$mandatory"
        print_list o "$optional"
        if [ "$manager" = none ] && [ -n "$missing" ]; then
            exit 124
        fi
        exit 0
    fi

    if [ -z "$missing" ]; then
        log "nothing to install"
        exit 0
    fi
    if [ "$manager" = none ]; then
        log "no package manager found; install these packages by hand"
        if [ -n "$mandatory" ]; then
            print_list m "$mandatory"
            exit 1
        fi
        print_list o "$optional"
        exit 0
    fi

    # The package manager's output, to tell a lock from it; without one a lock is told by the
    # exit status alone.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    open_work_file

    not_installed=$(install_each "$mandatory" "$manager" "$family" "$timeout" "$work_file")
    [ "$?" = 123 ] && exit 123
    if [ -n "$not_installed" ]; then
        log "mandatory packages could not be installed: $(words "$not_installed")"
        print_list m "$not_installed"
        exit 1
    fi
    not_installed=$(install_each "$optional" "$manager" "$family" "$timeout" "$work_file")
    [ "$?" = 123 ] && exit 123
    if [ -n "$not_installed" ]; then
        log "optional packages not installed: $(words "$not_installed")"
        print_list o "$not_installed"
    else
        log "every package is installed"
    fi
    exit 0
}

main "$@"
