#!/bin/sh
# The demo: builds the installer and runs it, in this terminal, against a simulated TKC Linux
# host. The simulated host is this machine seen through a private mount namespace: /usr, /etc
# and /var are overlays whose changes land in the build folder, so the product really is
# installed, upgraded and removed, but only there. rpm and uname answer as a TKC Linux host;
# file, dpkg-query and the rest are the machine's own. Run it as root. What happens inside the
# namespace is demo/host.sh; this script builds, prepares the host and starts it.
#
# usage: demo/run.sh [DEMO-OPTION]... [INSTALLER-OPTION]...
#   --build DIR       build in DIR (default: build/ at the top of the project); the simulated
#                     host's state is kept in DIR/demo-host
#   --tree DIR        run the installation tree DIR (an unpacked release, say): no build
#   --host NAME       the host to simulate:
#                       tkc                 TKC Linux 4.0.0-464, supported (the default)
#                       old-platform        TKC Linux 4.0.0-400, older than supported
#                       old-kernel          no installed tkkernel package is new enough
#                       old-running-kernel  a good kernel installed, an old one running
#                       no-platform         plain Linux, without TKC Linux
#                       selinux             SELinux enforcing (a warning one may pass)
#                       low-disk            file systems nearly full
#                     every host but tkc starts empty and is forgotten afterwards; its
#                     log is kept in DIR/demo-logs/NAME.log
#   --real-packages   let pm.sh install missing packages with the real apt-get, into the
#                     simulated host only (needs the network); by default apt-get is a
#                     stand-in that installs nothing
#   --reset           forget the simulated host (the product installed, its log, the kept
#                     logs) and stop
#   -h, --help        this text
# Everything else goes to the installer: -i (unattended install or upgrade), -r (unattended
# removal), -f/--force, --log-path PATH.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd -P)
self=$top/demo/run.sh

usage() {
    sed -n '/^# usage:/,/^# removal/s/^# \{0,1\}//p' "$self"
    exit "$1"
}

build=$top/build
tree=
host=tkc
real_packages=0
reset=0
while [ "$#" -gt 0 ]; do
    case $1 in
        --build | --tree | --host)
            [ "$#" -ge 2 ] || { echo "demo/run.sh: $1 needs a value" >&2; exit 2; }
            case $1 in
                --build) build=$2 ;;
                --tree) tree=$2 ;;
                *) host=$2 ;;
            esac
            shift 2
            ;;
        --real-packages) real_packages=1; shift ;;
        --reset) reset=1; shift ;;
        -h | --help) usage 0 ;;
        *) break ;;
    esac
done

if [ -n "$tree" ] && [ ! -d "$tree" ]; then
    echo "demo/run.sh: --tree $tree: no such folder (an unpacked release tree, or leave --tree out to build one)" >&2
    exit 2
fi

if [ "$(id -u)" != 0 ]; then
    echo "demo/run.sh: run it as root (it mounts the simulated host's file systems)" >&2
    exit 2
fi

case $host in
    tkc | old-platform | old-kernel | old-running-kernel | no-platform | selinux | low-disk) ;;
    *) echo "demo/run.sh: unknown host $host" >&2; usage 2 ;;
esac

mkdir -p "$build"
build=$(cd "$build" && pwd -P)
if [ "$reset" = 1 ]; then
    rm -rf -- "$build/demo-host" "$build/demo-scratch" "$build/demo-shims" "$build/demo-logs"
    echo "The simulated host is reset: the next run finds the product not installed."
    exit 0
fi

if [ -z "$tree" ]; then
    # The tools to build with, from the distribution, when some are missing.
    packages="cmake g++ make pkg-config libnewt-dev libslang2-dev libpopt-dev libsodium-dev gettext
util-linux file"
    missing=
    for package in $packages; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
            missing="$missing $package"
        fi
    done
    if [ -n "$missing" ] && ! command -v apt-get >/dev/null 2>&1; then
        echo "demo/run.sh: please install:$missing" >&2
        exit 2
    fi
    if [ -n "$missing" ]; then
        echo "== installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        # shellcheck disable=SC2086
        apt-get install -y --no-install-recommends $missing
    fi
    echo "== building in $build"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$top" -B "$build" -DINSTALLER_TESTS=OFF
    else
        cmake -S "$top" -B "$build" >/dev/null
    fi
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target installer medium catalogues
    tree=$build/tree
fi
tree=$(cd "$tree" && pwd -P)
if [ ! -x "$tree/bin/install" ]; then
    echo "demo/run.sh: $tree is not an installation tree (no bin/install)" >&2
    exit 2
fi

if [ "$host" = tkc ]; then
    state=$build/demo-host
    forgotten=0
else
    state=$build/demo-scratch
    forgotten=1
    rm -rf -- "$state"
fi
case $state in
    /usr/* | /etc/* | /var/*)
        echo "demo/run.sh: the build folder must lie outside /usr, /etc and /var" >&2
        echo "(the simulated host keeps its changes there): use --build DIR" >&2
        exit 2
        ;;
esac
shims=$build/demo-shims
mkdir -p "$state" "$shims"

# The simulated host's answers.
release_package=kestrane-release-4.0.0-464
release=4.0.0.464
kernels='2.6.18.028stab053.1
2.6.32.042stab044.11'
running=2.6.32-042stab044.11
case $host in
    old-platform)
        release_package=kestrane-release-4.0.0-400
        release=4.0.0.400
        ;;
    old-kernel)
        kernels=2.6.18.028stab053.1
        running=2.6.18-028stab053.1
        ;;
    old-running-kernel) running=2.6.18-028stab053.1 ;;
    no-platform) release_package= ;;
esac

cat >"$shims/rpm" <<EOF
#!/bin/sh
# rpm of the simulated host: it knows the platform's release package and its kernels.
case \$1 in
    -qf)
        if [ -z "$release_package" ]; then
            echo "error: file /etc/kestrane-release: No such file or directory"
            exit 1
        fi
        if [ "\$2" = --qf ]; then
            printf '%s' "$release"
        else
            echo "$release_package"
        fi
        ;;
    -q)
        for last in "\$@"; do :; done
        if [ "\$last" = tkkernel ] && [ -n "$release_package" ]; then
            printf '%s\n' "$kernels"
        else
            echo "package \$last is not installed"
            exit 1
        fi
        ;;
    *)
        echo "rpm (demo): only the platform queries are answered here" >&2
        exit 1
        ;;
esac
EOF
cat >"$shims/uname" <<EOF
#!/bin/sh
# uname of the simulated host: its running kernel.
if [ "\$*" = -r ]; then
    echo "$running"
else
    exec $(command -v uname) "\$@"
fi
EOF
rm -f -- "$shims/getenforce" "$shims/apt-get"
if [ "$host" = selinux ]; then
    printf '#!/bin/sh\necho Enforcing\n' >"$shims/getenforce"
fi
if [ "$real_packages" = 0 ]; then
    cat >"$shims/apt-get" <<'EOF'
#!/bin/sh
# apt-get of the simulated host: it installs nothing on this machine.
for last in "$@"; do :; done
case " $* " in
    *" update "*) echo "apt-get (demo): the package lists are left as they are" ;;
    *" install "*)
        echo "apt-get (demo): $last is not installed on the simulated host;"
        echo "apt-get (demo): demo/run.sh --real-packages lets apt-get install it there"
        exit 100
        ;;
esac
EOF
fi
chmod 755 "$shims/"*

echo "== the simulated host: $host (state in $state)"
# The host itself, in a private mount namespace: demo/host.sh.
status=0
DEMO_STATE=$state DEMO_SHIMS=$shims DEMO_TREE=$tree DEMO_HOST=$host \
    DEMO_REAL_PACKAGES=$real_packages DEMO_FORGOTTEN=$forgotten DEMO_LOGS=$build/demo-logs \
    unshare --mount --propagation private -- sh "$top/demo/host.sh" "$@" || status=$?
if [ "$forgotten" = 1 ]; then
    rm -rf -- "$state"
fi
exit "$status"
