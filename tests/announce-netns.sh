#!/usr/bin/env bash
# Runs a test program in a network namespace of its own that holds only lo,
# with a private /run (the test starts its own system bus and avahi-daemon
# there) and a PID namespace, so that everything it started ends with it and
# no multicast reaches the real network. Where unshare is refused (not root,
# a container without the right), the program runs as it is, and its tests
# that need the namespace skip saying why.
set -euo pipefail
if [[ $(id -u) -eq 0 ]] && unshare --mount --net --pid --fork --propagation private true 2>/dev/null; then
    exec unshare --mount --net --pid --fork --mount-proc --propagation private \
        bash -c 'ip link set lo up && mount -t tmpfs tmpfs /run && mkdir -p /run/dbus || exit 1
                 # Not exec: this shell, the namespace'"'"'s first process, reaps the
                 # daemons the test ends.
                 VELLOMAR_NETNS=1 "$@"; exit $?' announce-netns "$@"
fi
echo "announce-netns: no network namespace of our own (unshare refused or not root)" >&2
exec "$@"
