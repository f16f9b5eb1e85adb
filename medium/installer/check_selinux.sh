#!/bin/sh
# Tells whether SELinux is enforcing on this host: exit 0 when it is, 1 when it is permissive,
# disabled or not there at all. One line on standard output says what was found.
#
# Not -e: whatever fails here means "not enforcing", and the line must still be printed.
set -u

state=
if command -v getenforce >/dev/null 2>&1; then
    state=$(getenforce 2>/dev/null)
fi
if [ -z "$state" ]; then
    for enforce in /sys/fs/selinux/enforce /selinux/enforce; do
        if [ -e "$enforce" ]; then
            if value=$(cat "$enforce" 2>/dev/null); then
                case $value in
                    1) state=Enforcing ;;
                    0) state=Permissive ;;
                    *) state="unknown ($enforce says $value)" ;;
                esac
            else
                state="unknown ($enforce cannot be read)"
            fi
            break
        fi
    done
fi

echo "SELinux: ${state:-not found}"
[ "$state" = Enforcing ]
