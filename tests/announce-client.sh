#!/usr/bin/env bash
# A client machine beside the announcing program, in the same network
# namespace (tests/announce-netns.sh) but with a mount namespace of its own:
# its own /run and system bus, an avahi-daemon that publishes nothing under
# another host name (CUPS' dnssd backend ignores what its own responder
# announces), and a private cupsd. Waits until `lpinfo -v` lists a dnssd://
# queue for INSTANCE (the announced instance name), prints it on stdout, makes
# a queue on that URI and prints FILE through it; the job then arrives at the
# announcing program's port.
#
#   announce-client.sh INSTANCE FILE
set -euo pipefail
instance=$1 file=$2
root=$(cd "$(dirname "$0")/.." && pwd)
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin

if [[ -z ${VELLOMAR_CLIENT_NS:-} ]]; then
    VELLOMAR_CLIENT_NS=1 exec unshare --mount --propagation private "$0" "$@"
fi

# A folder the scheduler's user (lp) can enter.
work=$(mktemp -d /tmp/vellomar-client.XXXXXX)
chmod 755 "$work"
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus
dbus-daemon --system --fork
cat >"$work/avahi-daemon.conf" <<CONF
[server]
host-name=vellomar-client
use-ipv6=no
[publish]
disable-publishing=yes
publish-addresses=no
CONF
avahi-daemon -D -f "$work/avahi-daemon.conf"
cleanup() {
    "$root/scripts/private-cups.sh" stop "$work/cups" >/dev/null 2>&1 || true
    avahi-daemon -k >/dev/null 2>&1 || true
    [[ -f /run/dbus/pid ]] && kill "$(cat /run/dbus/pid)" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export "$("$root/scripts/private-cups.sh" start "$work/cups" client-placeholder)"

# The instance as the backend writes it into the URI: blanks and "@" escaped.
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$instance")
uri=
for _ in $(seq 1 30); do
    uri=$(lpinfo --include-schemes dnssd -v 2>/dev/null | awk '{print $2}' |
          grep -F "dnssd://$encoded._pdl-datastream._tcp" | head -n 1 || true)
    [[ -n $uri ]] && break
    sleep 1
done
[[ -n $uri ]] || { echo "announce-client: lpinfo lists no dnssd:// queue for $instance" >&2; lpinfo -v >&2 || true; exit 1; }
echo "$uri"

"$root/scripts/private-cups.sh" add "$work/cups" found "$uri" >&2
job=$(lp -d found -o raw "$file" | sed -E 's/^request id is ([^ ]+).*/\1/')
for _ in $(seq 1 60); do
    lpstat -W completed -o found 2>/dev/null | grep -q "^$job " && exit 0
    sleep 1
done
echo "announce-client: job $job did not complete" >&2
cat "$work/cups/log/error_log" >&2 || true
exit 1
