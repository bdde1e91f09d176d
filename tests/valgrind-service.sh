#!/usr/bin/env bash
# Runs the program under valgrind's memcheck for a few jobs and a browser
# request, then stops it; fails on any memcheck error or definite leak.
# Needs CUPS_SERVER pointing at a scheduler with the printer given.
#   valgrind-service.sh PROGRAM PRINTER
set -euo pipefail
program=$1 printer=$2
work=$(mktemp -d)
vg=
# A failed step must not leave valgrind running: ctest would wait for it.
trap '[[ -n $vg ]] && kill "$vg" 2>/dev/null && wait "$vg" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir -m 700 runtime
export XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '%s=%s\r\n' "$printer" "$port" > Vellomar.ini

valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --log-file=valgrind.log "$program" START HIDE &
vg=$!

# Valgrind is slow to start: wait for the instance's control socket.
for _ in $(seq 1 300); do
    compgen -G "runtime/*.sock" >/dev/null && break
    sleep 0.2
done
compgen -G "runtime/*.sock" >/dev/null || { cat valgrind.log; echo "no instance came up" >&2; exit 1; }

# The control socket comes first; the port listens once the printer list
# is in. Look for it in the kernel's table rather than connect: a probe
# connection would be a job of its own.
listening() { awk -v p="$(printf ':%04X' "$port")" '$2 ~ p"$" && $4 == "0A" {f=1} END {exit !f}' /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
for _ in $(seq 1 300); do
    listening && break
    sleep 0.2
done
listening || { cat valgrind.log VellomarERR.log 2>/dev/null; echo "the port never listened" >&2; exit 1; }

python3 - "$port" <<'PY'
import socket, sys
port = int(sys.argv[1])
for job in (b"first job\r\n", bytes(range(256)) * 64, b""):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(job)
with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
    s.sendall(b"GET / HTTP/1.0\r\n\r\n")
    s.shutdown(socket.SHUT_WR)
    reply = b""
    while chunk := s.recv(4096):
        reply += chunk
assert reply.startswith(b"HTTP/1.0 200 OK"), reply
PY

"$program" STOP
status=0
wait "$vg" || status=$?
grep -c "PrintRezult=1" VellomarJob.log | grep -qx 3 || { cat VellomarJob.log; echo "jobs missing" >&2; status=1; }
if [[ $status -ne 0 ]]; then
    cat valgrind.log
    exit 1
fi
grep -E "ERROR SUMMARY" valgrind.log
