#!/usr/bin/env bash
# Takes the tray icon's picture for the documentation: the program started
# with START HIDE on a virtual display with an XEmbed system tray (trayer), a
# job sent to a port whose printer does not exist, and the top right of the
# screen (the icon in its failure picture, the message it shows) grabbed with
# xwd and cut out with convert.
#
#   scripts/tray-screenshot.sh [BUILD_DIR] [OUTPUT_PNG]   (build, docs/tray.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
output=$(realpath -m "${2:-$root/docs/tray.png}")
for tool in xvfb-run trayer xwd convert python3; do
    command -v "$tool" >/dev/null || { echo "tray-screenshot: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -x $build/bin/vellomar ]] || { echo "tray-screenshot: no $build/bin/vellomar" >&2; exit 1; }

export VELLOMAR_BIN=$build/bin/vellomar VELLOMAR_SHOT=$output
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
set -euo pipefail
work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
cleanup() {
    [[ -n ${program:-} ]] && kill "$program" 2>/dev/null
    [[ -n ${tray:-} ]] && kill "$tray" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
printf "Label Printer=%s\r\n" "$port" > Vellomar.ini
trayer --edge top --align right --widthtype pixel --width 120 --height 32 & tray=$!
sleep 1
# No scheduler and no session bus: the job fails, the message is Qt'"'"'s own.
XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb CUPS_SERVER=$work/no-scheduler.sock \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$VELLOMAR_BIN" START HIDE & program=$!
python3 - "$port" <<PY
import socket, sys, time
for _ in range(100):
    try:
        c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
        break
    except OSError:
        time.sleep(0.1)
c.sendall(b"%!PS never printed\n")
c.shutdown(socket.SHUT_WR)
try:
    c.recv(1)
except OSError:
    pass
PY
sleep 2
xwd -root -silent | convert xwd:- -crop 420x150+380+0 +repage "$VELLOMAR_SHOT"
XDG_RUNTIME_DIR=$work/runtime "$VELLOMAR_BIN" STOP
program=
'
echo "tray-screenshot: wrote $output" >&2
