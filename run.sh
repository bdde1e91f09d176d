#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vellomar in the current folder
# with the keywords given (START, HIDE, STOP).
#
# It prints through the machine's CUPS when one answers and has a printer.
# Otherwise it starts a private CUPS (in .run/cups of the project) with one
# printer, "vellomar-file", whose jobs land in .run/cups/out/vellomar-file.prn,
# and, when this folder has no Vellomar.ini yet, a table that serves that
# printer on port 9100. The private CUPS keeps running for later starts; stop
# it with: scripts/private-cups.sh stop .run/cups
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j2 --target vellomar

system_cups_has_printer() {
    [[ -z ${CUPS_SERVER:-} ]] || return 1
    LC_ALL=C lpstat -r 2>/dev/null | grep -q "is running" || return 1
    [[ -n $(lpstat -e 2>/dev/null) ]]
}

if system_cups_has_printer; then
    echo "run: printing through the system's CUPS" >&2
else
    export "$("$here/scripts/private-cups.sh" start "$here/.run/cups" vellomar-file)"
    if [[ ! -e Vellomar.ini ]]; then
        printf 'vellomar-file=9100\r\n' > Vellomar.ini
    fi
    echo "run: private CUPS at $CUPS_SERVER; jobs for vellomar-file land in" \
         "$here/.run/cups/out/vellomar-file.prn" >&2
    echo "run: try: nc -q0 127.0.0.1 9100 < FILE   (with \"Start\" checked or the START keyword)" >&2
fi

exec "$here/build/bin/vellomar" "$@"
