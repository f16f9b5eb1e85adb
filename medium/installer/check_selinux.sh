#!/bin/sh
# Tells whether SELinux is enforcing on this host: exit 0 when it is, 1 when it is permissive,
# disabled or not there at all. One line on standard output says what was found.
set -u

state=
if command -v getenforce >/dev/null 2>&1; then
    state=$(getenforce 2>/dev/null)
fi
if [ -z "$state" ]; then
    for enforce in /sys/fs/selinux/enforce /selinux/enforce; do
        if [ -r "$enforce" ]; then
            case $(cat "$enforce" 2>/dev/null) in
                1) state=Enforcing ;;
                *) state=Permissive ;;
            esac
            break
        fi
    done
fi

echo "SELinux: ${state:-not found}"
[ "$state" = Enforcing ]
