#!/usr/bin/env bash
# Runs the Windows build under Wine against a private CUPS scheduler:
#   1. the cross-built test programs (tst_*.exe of build-win/bin), each with
#      its output in build-win/wine-test/NAME.log;
#   2. the package: vellomar-win64.zip unpacked into an empty folder, started
#      with START HIDE and a one-row table, jobs sent to its port from Linux
#      must arrive in CUPS byte for byte, a second start must leave it
#      running, and a start with STOP must end it;
#   3. IPP documents drawn through the printer's driver: a JPEG and a 3-page
#      PWG raster by Print-Job, a 2-page Apple raster by Create-Job and
#      Send-Document (ipptool), each one PostScript job in CUPS from Wine's
#      driver with its pages and its colour squares in place (gs), and its
#      IPP job completed;
#   4. the installer: vellomar-VERSION-win64.exe installed silently with
#      the logon entry turned off (/LOGON=0) and upgraded without the switch
#      (still off), then turned on (/LOGON=1: in the user's own Startup
#      folder), the program started through its Start menu entry and its
#      logon entry, a job through the logon entry's instance into CUPS byte
#      for byte, its table and logs in the user's own folder, STOP; a silent
#      upgrade and then the uninstaller while it runs: each ends it first;
#      the program, its entries and its registration gone, the user's files
#      kept.
#
#   scripts/windows-test.sh [BUILD_DIR]     (default build-win)
#
# Build first with scripts/windows-build.sh --tests. Wine's Windows spooler
# prints into CUPS; the scheduler's printers get the raw default, without
# which Wine's jobs would be typed by content and could be refused.
# Exits 0 when everything passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-win}" && pwd)
qt=${VELLOMAR_QT_MINGW:-$root/.cache/qt6-mingw64}
work=$build/wine-test
cups=$build/wine-cups
printers=(vellomar-a vellomar-b vellomar-c)
tests=(winspooler winservice winstartup logs statuspage jobstore)

say() { printf 'windows-test: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

for tool in wine wineserver wineboot cupsd python3 unzip gs ipptool; do
    command -v "$tool" >/dev/null || die "$tool missing (scripts/install-deps.sh installs it)"
done
[[ -f $build/vellomar-win64.zip ]] || die "no $build/vellomar-win64.zip: run scripts/windows-build.sh --tests"
installer=$(ls "$build"/vellomar-*-win64.exe 2>/dev/null | head -1)
[[ -n $installer ]] || die "no $build/vellomar-VERSION-win64.exe: run scripts/windows-build.sh --tests"
for t in "${tests[@]}"; do
    [[ -f $build/bin/tst_$t.exe ]] || die "no $build/bin/tst_$t.exe: run scripts/windows-build.sh --tests"
done

rm -rf "$work"
mkdir -p "$work"

# A free TCP port on 127.0.0.1.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
# Writes a one-row table for PRINTER on a free port into the unpacked folder,
# clears its logs and prints the port.
fresh_table() {
    local dir=$1 printer=$2 port
    port=$(free_port)
    printf '%s=%s\r\n' "$printer" "$port" >"$dir/Vellomar.ini"
    rm -f "$dir/VellomarJob.log" "$dir/VellomarERR.log"
    echo "$port"
}
# Starts vellomar.exe START HIDE in the current folder (output in LOG of
# the work folder; its process in $instance) and waits until it listens on
# PORT. Listening is looked up, not probed: a connection would be a job.
start_hidden() {
    local log=$1 port=$2 deadline=$((SECONDS + 60))
    wine vellomar.exe START HIDE >"$work/$log" 2>&1 &
    instance=$!
    until [[ -n $(ss -ltnH "sport = :$port") ]]; do
        kill -0 "$instance" 2>/dev/null || { say "vellomar.exe ended before it listened"; return 1; }
        ((SECONDS < deadline)) || { say "vellomar.exe did not listen on $port within 60 s"; return 1; }
        sleep 0.5
    done
}
# Starts vellomar.exe STOP in the current folder (output in LOG) and waits
# until the instance has ended.
stop_hidden() {
    local log=$1 deadline
    timeout 60 wine vellomar.exe STOP >"$work/$log" 2>&1 || { say "the start with STOP did not end"; return 1; }
    deadline=$((SECONDS + 30))
    while kill -0 "$instance" 2>/dev/null; do
        ((SECONDS < deadline)) || { say "vellomar.exe still runs 30 s after STOP"; return 1; }
        sleep 0.2
    done
    instance=
}
# For the Python of the checks below (imported from $work): sends a job to a
# port and waits until the printer's file in CUPS holds it byte for byte.
cat >"$work/jobcheck.py" <<'PY'
import socket, sys, time

def send_and_await(port, out, job, what):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(job)
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            if open(out, "rb").read() == job:
                break
        except OSError:
            pass
        time.sleep(0.2)
    else:
        print(f"windows-test: {what} ({len(job)} bytes) did not arrive in CUPS unchanged", file=sys.stderr)
        sys.exit(1)
    print(f"windows-test: {what}: {len(job)} bytes arrived in CUPS byte for byte", file=sys.stderr)
PY

# --- the scheduler and Wine ----------------------------------------------------
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No .NET or HTML engine in the prefix: nothing here uses them, and their
# installers would look for packages that are not there.
export WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    set +e
    [[ -n ${instance:-} ]] && kill "$instance" 2>/dev/null
    wineserver -k 2>/dev/null
    "$root/scripts/private-cups.sh" stop "$cups" 2>/dev/null
}
trap cleanup EXIT

# A scheduler of this run alone: no jobs of an earlier run in its history.
"$root/scripts/private-cups.sh" stop "$cups" >/dev/null 2>&1 || true
rm -rf "$cups"
export PRIVATE_CUPS_RAW_DEFAULT=1
export "$("$root/scripts/private-cups.sh" start "$cups" "${printers[@]}" 2>"$work/cups.log")"
# Printers named beyond ASCII, each printing into a file of an ASCII name
# (tst_winspooler): one the table's code page holds, two it cannot.
for named in 'vellomar-été=vellomar-latin' 'vellomar-Ж=vellomar-cyrillic' 'vellomar-Ł=vellomar-stroke'; do
    "$root/scripts/private-cups.sh" add "$cups" "${named%%=*}" "file://$cups/out/${named#*=}.prn" 2>>"$work/cups.log"
done
# Windows paths of the folders the programs need: the Unix root is drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export VELLOMAR_CUPS_DIR=Z:$cups
export WINEPATH="$(winpath "$qt/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"
# Wine hands no QT_ variables to Windows programs; WINEQT_ ones arrive as QT_.
export WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_PLATFORM=offscreen
export WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu
# The program started by the start-up tests finds its platform plugin here.
export WINEQT_PLUGIN_PATH=Z:$qt/plugins

started=$SECONDS
# Wine's helpers inherit the caller's output: every Wine program's output
# goes to a file, never to a pipe.
# One server for all the runs below, kept alive between them (-p) and ended
# by cleanup; started before anything else so that it is this one.
mkdir -p "$WINEPREFIX"
wineserver -p >"$work/wineserver.log" 2>&1
wineboot -i >"$work/wineboot.log" 2>&1
# The user's regional settings: short date MM/dd/yy, time HH:mm:ss. The
# logs' tests expect exactly these, which shows that the program follows the
# user's settings rather than the locale's defaults.
wine reg add 'HKCU\Control Panel\International' /v sShortDate /d MM/dd/yy /f >>"$work/wineboot.log" 2>&1
wine reg add 'HKCU\Control Panel\International' /v sTimeFormat /d HH:mm:ss /f >>"$work/wineboot.log" 2>&1
say "Wine prefix ready after $((SECONDS - started)) s"

# --- the test programs -----------------------------------------------------------
failed=()
for t in "${tests[@]}"; do
    rc=0
    timeout 600 wine "$build/bin/tst_$t.exe" >"$work/$t.log" 2>&1 || rc=$?
    totals=$(grep -a '^Totals:' "$work/$t.log" | tail -1 | tr -d '\r')
    say "tst_$t: ${totals:-no totals} (exit $rc)"
    grep -a -E '^(FAIL!|SKIP) ' -A2 "$work/$t.log" | tr -d '\r' | sed 's/^/    /' >&2 || true
    ((rc == 0)) && [[ -n $totals ]] || failed+=("tst_$t")
done

# Wine's dnsapi has no DnsServiceRegister: the program serves all the same,
# and its error log holds exactly the one line that says announcing is
# unavailable, nothing else.
only_announce_unavailable() {
    [[ $(tr -d '\r' <"$1" | sed -E 's/^[^-]*-//') == 'DNS-SD announcing unavailable: DnsServiceRegister is missing on this system' ]]
}

# --- IPP documents ---------------------------------------------------------------
# A test page, A4: a red square near the top left corner, a blue one near the
# bottom right (tests/drawn-pages.py looks for them), as a phone sends it: a
# JPEG photo, a 3-page PWG raster and a 2-page Apple raster.
docs=$work/documents
make_documents() {
    local page='1 0 0 setrgbcolor 50 642 150 150 rectfill 0 0 1 setrgbcolor 395 50 150 150 rectfill showpage'
    local a4='<< /PageSize [595 842] >> setpagedevice'
    local raster=(-dcupsColorSpace=19 -dcupsBitsPerColor=8)
    mkdir -p "$docs"
    {
        gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeg -r50 -sOutputFile="$docs/photo.jpg" -c "$a4 $page" &&
            gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pwgraster -r100 "${raster[@]}" -sOutputFile="$docs/three.pwg" \
                -c "$a4 $page $page $page" &&
            gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=urf -r100 "${raster[@]}" -sOutputFile="$docs/two.urf" \
                -c "$a4 $page $page"
    } >"$work/gs.log" 2>&1 || die "gs could not make the documents: $(cat "$work/gs.log")"
}
make_documents
completed_in_cups() {
    LC_ALL=C lpstat -W completed -o "$1" | wc -l
}
# Sends the document DOC to the IPP printer on PORT with the ipptool test
# TEST of tests/ipp; true when its IPP job ended completed and CUPS
# completed exactly one job more for PRINTER, PostScript from Wine's driver,
# which is then in $docs/DOC.printed.
#   print_ipp DOC TEST PORT PRINTER
print_ipp() {
    local doc=$1 test=$2 port=$3 printer=$4 before deadline
    before=$(completed_in_cups "$printer")
    (cd "$docs" && timeout 300 ipptool -tf "$doc" "ipp://127.0.0.1:$port/ipp/print" \
        "$root/tests/ipp/$test.test" >"$work/ipptool-$doc.log" 2>&1) ||
        { say "$doc: the IPP job did not end completed:"; sed 's/^/    /' "$work/ipptool-$doc.log" >&2; return 1; }
    deadline=$((SECONDS + 60))
    until (($(completed_in_cups "$printer") > before)); do
        ((SECONDS < deadline)) || { say "$doc: no job completed in CUPS"; return 1; }
        sleep 0.5
    done
    (($(completed_in_cups "$printer") == before + 1)) || { say "$doc: more than one job in CUPS"; return 1; }
    cp "$cups/out/$printer.prn" "$docs/$doc.printed"
    head -c 4 "$docs/$doc.printed" | grep -q '%!PS' || { say "$doc: CUPS got no PostScript"; return 1; }
}

# --- the package, end to end -------------------------------------------------------
e2e() {
    local app=$work/app dir port out=$cups/out/vellomar-c.prn
    mkdir -p "$app"
    (cd "$app" && unzip -q "$build/vellomar-win64.zip")
    dir=$app/vellomar
    # Printing a drawn document needs Qt's print engine and its JPEG reader
    # beside the program: the test's own Qt on WINEPATH would hide their lack.
    for f in Qt6PrintSupport.dll imageformats/qjpeg.dll platforms/qwindows.dll; do
        [[ -f $dir/$f ]] || { say "not in the zip: vellomar/$f"; return 1; }
    done
    port=$(free_port)
    printf 'vellomar-c=%s\r\n' "$port" >"$dir/Vellomar.ini"

    cd "$dir"
    start_hidden vellomar.log "$port" || return 1
    say "vellomar.exe START HIDE listens on $port"

    # Jobs from Linux: every byte value, then one past the spill threshold
    # that goes on in a temporary file; each must reach CUPS unchanged.
    python3 - "$port" "$out" "$work" <<'PY' || return 1
import os, random, socket, sys, time
port, out, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
sys.path.insert(0, work)
from jobcheck import send_and_await
rng = random.Random(5)
jobs = [bytes(range(256)) * 64 + b"\x00\r\n\x1b@" + rng.randbytes(300000),
        rng.randbytes(12 * 1024 * 1024 + 3)]
for i, job in enumerate(jobs):
    send_and_await(port, out, job, f"job {i}")
# A browser's request is answered with the status page.
with socket.create_connection(("127.0.0.1", port)) as s:
    s.sendall(b"GET / HTTP/1.0\r\n\r\n")
    s.shutdown(socket.SHUT_WR)
    reply = b""
    while chunk := s.recv(4096):
        reply += chunk
if b"vellomar-c" not in reply or str(port).encode() not in reply:
    print(f"windows-test: status page without printer and port: {reply!r}", file=sys.stderr)
    sys.exit(1)
print("windows-test: the status page names the printer and the port", file=sys.stderr)
PY

    # CUPS took both jobs as completed, with nothing refused or left waiting.
    local done
    done=$(LC_ALL=C lpstat -W completed -o vellomar-c | wc -l)
    [[ $done == 2 ]] || { say "CUPS lists $done completed jobs for vellomar-c, not 2"; return 1; }
    [[ -z $(LC_ALL=C lpstat -o vellomar-c) ]] || { say "jobs left waiting in CUPS"; return 1; }

    # A second start without STOP ends at once and leaves the instance running.
    timeout 60 wine vellomar.exe >"$work/second.log" 2>&1 || { say "a second start did not end"; return 1; }
    kill -0 "$instance" 2>/dev/null || { say "a second start ended the instance"; return 1; }

    # STOP ends it the ordinary way: the service stopped, the table saved.
    stop_hidden stop.log || return 1
    grep -a -q -- '- ------ Stop service ------' VellomarJob.log || { say "no stop line in the job log"; return 1; }
    [[ $(grep -a -c 'PrintRezult=1' VellomarJob.log) == 2 ]] || { say "the job log does not hold two printed jobs"; return 1; }
    only_announce_unavailable VellomarERR.log || { say "error log: $(cat VellomarERR.log)"; return 1; }
    [[ $(cat Vellomar.ini) == $(printf 'vellomar-c=%s\r' "$port") ]] || { say "table not saved as it was"; return 1; }
    say "vellomar.exe STOP ended the instance; job log and table as expected"
}
if (e2e); then
    say "package end to end: passed"
else
    failed+=("package end to end")
    say "logs in $work"
fi
instance=

# --- IPP documents drawn through the printer's driver ------------------------------
# Phones' documents (JPEG, PWG raster, Apple raster) go to the IPP printer of
# a port; the program draws them through Wine's PostScript driver, whose
# printer in CUPS says it prints in colour. Each must reach CUPS as one
# PostScript job with its pages and the test page's squares in colour where
# they belong, and its IPP job must end completed.
drawn() {
    local dir=$work/app/vellomar port doc test pages
    PRIVATE_CUPS_COLOR=1 "$root/scripts/private-cups.sh" add "$cups" vellomar-colour 2>>"$work/cups.log"
    port=$(fresh_table "$dir" vellomar-colour)
    cd "$dir"
    start_hidden drawn.log "$port" || return 1

    for doc in photo.jpg:print-and-wait:1 three.pwg:print-and-wait:3 two.urf:create-send-and-wait:2; do
        IFS=: read -r doc test pages <<<"$doc"
        print_ipp "$doc" "$test" "$port" vellomar-colour || return 1
        "$root/tests/drawn-pages.py" "$docs/$doc.printed" "$pages" || return 1
    done

    [[ $(grep -a -c 'PrintRezult=1' VellomarJob.log) == 3 ]] || { say "the job log does not hold three printed jobs"; return 1; }
    only_announce_unavailable VellomarERR.log || { say "error log: $(cat VellomarERR.log)"; return 1; }

    # An upload cut inside the raster's second page: the pages drawn so far
    # must not print. The error line comes once the job was dropped.
    local before
    before=$(completed_in_cups vellomar-colour)
    python3 - "$port" "$docs/three.pwg" <<'PY' || return 1
import socket, struct, sys
port, document = int(sys.argv[1]), open(sys.argv[2], "rb").read()
def attribute(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value
ipp = (struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01"
       + attribute(0x47, b"attributes-charset", b"utf-8")
       + attribute(0x48, b"attributes-natural-language", b"en")
       + attribute(0x45, b"printer-uri", f"ipp://127.0.0.1:{port}/ipp/print".encode())
       + attribute(0x42, b"requesting-user-name", b"tester")
       + attribute(0x42, b"job-name", b"cut upload")
       + attribute(0x49, b"document-format", b"image/pwg-raster") + b"\x03")
head = (f"POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/ipp\r\n"
        f"Content-Length: {len(ipp) + len(document)}\r\n\r\n").encode()
with socket.create_connection(("127.0.0.1", port)) as s:
    s.sendall(head + ipp + document[:len(document) * 6 // 10])
PY
    deadline=$((SECONDS + 60))
    until grep -a -q 'ended early after' VellomarERR.log; do
        ((SECONDS < deadline)) || { say "the cut upload left no error line"; return 1; }
        sleep 0.5
    done
    (($(completed_in_cups vellomar-colour) == before)) && [[ -z $(LC_ALL=C lpstat -o vellomar-colour) ]] ||
        { say "a cut upload reached CUPS"; return 1; }
    say "an upload cut inside its second page printed nothing"

    # The conformance suite of IPP Everywhere (with the suites it includes),
    # with the one expectation CUPS 2.4 spells wrong: PWG 5100.6 names the
    # override "document-numbers".
    local suite
    for suite in ipp-everywhere ipp-2.0 ipp-1.1; do
        sed 's/WITH-VALUE "document-number"/WITH-VALUE "\/^document-numbers?$\/"/' \
            "/usr/share/cups/ipptool/$suite.test" >"$docs/$suite.test"
    done
    local rc=0 passed
    (cd "$docs" && timeout 600 ipptool -V 2.0 -tf "$docs/three.pwg" "ipp://127.0.0.1:$port/ipp/print" \
        ipp-everywhere.test >"$work/ipp-everywhere.log" 2>&1) || rc=$?
    passed=$(grep -a -c '\[PASS\]' "$work/ipp-everywhere.log" || true)
    if ((rc != 0)) || grep -a -q '\[FAIL\]' "$work/ipp-everywhere.log" || ((passed < 25)); then
        say "the IPP Everywhere suite under Wine (exit $rc, $passed passed):"
        grep -a -E '\[(PASS|FAIL|SKIP)\]' "$work/ipp-everywhere.log" | sed 's/^/    /' >&2
        return 1
    fi
    say "the IPP Everywhere suite: $passed tests passed, none failed"

    stop_hidden drawn-stop.log || return 1
}
if (drawn); then
    say "IPP documents drawn through the driver: passed"
else
    failed+=("IPP documents drawn through the driver")
    say "logs in $work"
fi
instance=

# --- the installer, end to end ------------------------------------------------------
# Installs and uninstalls with a Wine server that is not kept alive, so that
# wineserver -w waits for them: the uninstaller goes on from a copy of itself
# in TEMP after its first process has ended. The server also stays while an
# instance of the program runs, so its end shows that nothing runs any more.
wine_settle() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
# Waits until the Wine server has ended, which it does a few seconds after
# the last program of the prefix; false when something still runs after 60 s.
idle() {
    timeout 60 wineserver -w 2>/dev/null
}
# The Unix path of a Windows folder variable of the prefix (%LOCALAPPDATA%).
unix_folder_of() {
    wine cmd /c echo "%$1%" >"$work/folder.txt" 2>/dev/null
    winepath -u "$(tr -d '\r\n' <"$work/folder.txt")" >"$work/folder.txt" 2>/dev/null
    tr -d '\r\n' <"$work/folder.txt"
}
# Starts a shortcut as the desktop does (the link's program, arguments and
# folder) and returns at once.
open_link() {
    wine start /unix "$1" >>"$work/installed-start.log" 2>&1
}
# Runs the installer silently with the given switches (output in
# install-NAME.log) and waits until nothing of the prefix runs any more.
#   install_silently NAME [SWITCH...]
install_silently() {
    local name=$1
    shift
    timeout 300 wine "$installer" /S "$@" >"$work/install-$name.log" 2>&1 || { say "installer ($name) failed"; return 1; }
    idle || { say "something still runs after the installer ($name)"; return 1; }
}
installed() {
    local drive=$WINEPREFIX/drive_c programs=$WINEPREFIX/drive_c/Program\ Files/Vellomar
    local menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellomar'
    local run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
    local out=$cups/out/vellomar-a.prn user startup port exe f
    wine_settle
    user=$(unix_folder_of LOCALAPPDATA)/Vellomar
    startup=$(unix_folder_of APPDATA)/Microsoft/Windows/Start\ Menu/Programs/StartUp
    [[ $user == /* && $startup == /* ]] || { say "no user folders: $user, $startup"; return 1; }
    wine_settle
    # No logon entry at all: none in the user's or all users' Startup
    # folder, none in the user's Run key.
    no_logon_entry() {
        [[ ! -e $startup/Vellomar.lnk ]] || { say "$1: a logon entry in the user's Startup folder"; return 1; }
        [[ ! -e $menu/StartUp/Vellomar.lnk ]] || { say "$1: a logon entry for all users"; return 1; }
        wine reg query "$run" >"$work/run-key.log" 2>&1 || true
        ! grep -a -q -i 'vellomar' "$work/run-key.log" || { say "$1: $(tr -d '\r' <"$work/run-key.log")"; return 1; }
    }

    # The logon entry turned off on the command line; a silent upgrade
    # without the switch keeps it off, and takes away the entry an older
    # version made in the Startup folder of all users.
    install_silently off /LOGON=0 || return 1
    no_logon_entry "installed with /LOGON=0" || return 1
    mkdir -p "$menu/StartUp"
    cp "$menu/Vellomar/Vellomar.lnk" "$menu/StartUp/Vellomar.lnk"
    install_silently upgrade-off || return 1
    no_logon_entry "a silent upgrade after /LOGON=0" || return 1
    for f in "$programs/vellomar.exe" "$programs/Vellomar.installed" "$programs/Vellomar_readme.htm" \
             "$programs/Vellomar_netstat.bat" "$programs/platforms/qwindows.dll" "$programs/imageformats/qjpeg.dll" "$programs/Qt6PrintSupport.dll" \
             "$programs/Uninstall.exe" \
             "$menu/Vellomar/Vellomar.lnk" "$menu/Vellomar/Uninstall.lnk"; do
        [[ -f $f ]] || { say "not installed: ${f#"$drive"/}"; return 1; }
    done
    wine reg query "$key" /v DisplayName >"$work/installed-key.log" 2>&1 || true
    grep -a -q 'Vellomar' "$work/installed-key.log" || { say "no entry in Apps and features: $(tr -d '\r' <"$work/installed-key.log")"; return 1; }
    say "installed silently with /LOGON=0 and upgraded without it: no logon entry, the Start menu entry and uninstaller there"

    # Turned on: the entry is the installing user's own.
    install_silently on /LOGON=1 || return 1
    [[ -f $startup/Vellomar.lnk ]] || { say "/LOGON=1 made no logon entry in the user's Startup folder"; return 1; }
    [[ ! -e $menu/StartUp/Vellomar.lnk ]] || { say "/LOGON=1 made a logon entry for all users"; return 1; }
    say "installed silently with /LOGON=1: the logon entry in the user's own Startup folder"
    exe='C:\Program Files\Vellomar\vellomar.exe'

    wineserver -p >>"$work/wineserver.log" 2>&1
    rm -rf "$user"

    # The Start menu entry: a window (none here: offscreen), nothing served.
    # Its first start makes the user's folder; STOP, given from a shell
    # elsewhere, ends it and the table is saved there.
    open_link "$menu/Vellomar/Vellomar.lnk"
    local deadline=$((SECONDS + 60))
    until compgen -G "$user/vellomar.exe*.lock" >/dev/null; do
        ((SECONDS < deadline)) || { say "the Start menu entry's start made no user folder"; return 1; }
        sleep 0.5
    done
    (cd "$work" && timeout 60 wine "$exe" STOP >"$work/installed-stop1.log" 2>&1) || { say "STOP of the Start menu entry's start failed"; return 1; }
    [[ -f $user/Vellomar.ini ]] || { say "the Start menu entry's start saved no table in the user's folder"; return 1; }
    say "the Start menu entry's start keeps its table in ${user#"$drive"/}"

    # Starts the logon entry (START HIDE) with a one-row table on a free port
    # in the user's folder and waits until it listens; the port in $port.
    start_at_logon() {
        port=$(free_port)
        printf 'vellomar-a=%s\r\n' "$port" >"$user/Vellomar.ini"
        open_link "$startup/Vellomar.lnk"
        local deadline=$((SECONDS + 60))
        until [[ -n $(ss -ltnH "sport = :$port") ]]; do
            ((SECONDS < deadline)) || { say "the logon entry's start did not listen on $port within 60 s"; return 1; }
            sleep 0.5
        done
    }
    # The number of ordinary ends (by STOP) in the user's job log.
    stops() {
        grep -a -c -- '- ------ Stop service ------' "$user/VellomarJob.log" || true
    }

    rm -f "$user/VellomarJob.log" "$user/VellomarERR.log"
    start_at_logon || return 1
    python3 - "$port" "$out" "$work" <<'PY' || return 1
import random, sys
port, out = int(sys.argv[1]), sys.argv[2]
sys.path.insert(0, sys.argv[3])
from jobcheck import send_and_await
job = bytes(range(256)) * 32 + random.Random(24).randbytes(100000) + b"installed\r\n\x0c"
send_and_await(port, out, job, "the installed program's job")
PY
    print_ipp photo.jpg print-and-wait "$port" vellomar-a || return 1
    "$root/tests/drawn-pages.py" "$docs/photo.jpg.printed" 1 gray || return 1
    (cd "$work" && timeout 60 wine "$exe" STOP >"$work/installed-stop2.log" 2>&1) || { say "STOP of the logon entry's start failed"; return 1; }
    [[ -z $(ss -ltnH "sport = :$port") ]] || { say "port $port still open after STOP"; return 1; }
    [[ $(stops) == 1 ]] || { say "no stop line in the user's job log"; return 1; }
    [[ $(grep -a -c 'PrintRezult=1' "$user/VellomarJob.log") == 2 ]] || { say "the user's job log does not hold the two printed jobs"; return 1; }
    only_announce_unavailable "$user/VellomarERR.log" || { say "error log: $(cat "$user/VellomarERR.log")"; return 1; }
    [[ $(cat "$user/Vellomar.ini") == $(printf 'vellomar-a=%s\r' "$port") ]] || { say "table not saved as it was"; return 1; }
    for f in Vellomar.ini VellomarJob.log VellomarERR.log; do
        [[ ! -e $programs/$f ]] || { say "$f written beside the installed program"; return 1; }
    done
    say "the logon entry's start served, printed and stopped with its table and logs in the user's folder"

    # A silent upgrade while the program runs: the instance is ended the
    # ordinary way before its files are replaced (vellomar.exe written anew
    # after the upgrade began), and the entry stays as chosen.
    wine_settle
    start_at_logon || return 1
    touch "$work/before-upgrade"
    install_silently upgrade-running || return 1
    [[ -z $(ss -ltnH "sport = :$port") ]] || { say "port $port still open after the upgrade"; return 1; }
    [[ $(stops) == 2 ]] || { say "the upgrade did not end the instance with STOP"; return 1; }
    [[ -n $(find "$programs/vellomar.exe" -cnewer "$work/before-upgrade") ]] || { say "the upgrade did not replace vellomar.exe"; return 1; }
    [[ -f $startup/Vellomar.lnk ]] || { say "the silent upgrade took away the logon entry chosen with /LOGON=1"; return 1; }
    say "a silent upgrade ended the running instance, replaced the program and kept the logon entry"

    # The uninstaller while the program runs: the instance ends first, then
    # everything the installer made goes; the user's files stay.
    start_at_logon || return 1
    timeout 300 wine "$programs/Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || { say "the uninstaller failed"; return 1; }
    idle || { say "something still runs after the uninstaller"; return 1; }
    [[ $(stops) == 3 ]] || { say "the uninstaller did not end the instance with STOP"; return 1; }
    for f in "$programs" "$menu/Vellomar" "$startup/Vellomar.lnk" "$menu/StartUp/Vellomar.lnk"; do
        [[ ! -e $f ]] || { say "left by the uninstaller: ${f#"$drive"/}"; return 1; }
    done
    wine reg query "$key" >"$work/uninstalled-key.log" 2>&1 || true
    ! grep -a -q 'DisplayName' "$work/uninstalled-key.log" || { say "still in Apps and features"; return 1; }
    for f in Vellomar.ini VellomarJob.log; do
        [[ -s $user/$f ]] || { say "the uninstaller took the user's $f"; return 1; }
    done
    wine_settle
    say "the uninstaller ended the running instance, removed the program, its entries and its registration and kept the user's files"
}
if (installed); then
    say "installer end to end: passed"
else
    failed+=("installer end to end")
    say "logs in $work"
fi
wine_settle

# --- on a virtual X server ----------------------------------------------------------
# Runs the bash script on stdin in the unpacked folder DIR on a virtual X
# server, with the platform plugin the package ships for the desktop and a
# Wine server of its own (one server serves one display), after starting
# vellomar.exe START HIDE there (output in LOG of the work folder; $instance)
# and waiting until it listens on PORT. The script's arguments follow PORT;
# its exit status is the result.
#   on_display DIR SECONDS LOG PORT [ARG...]
on_display() {
    local dir=$1 limit=$2 log=$3
    shift 3
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    local prelude='set -u
port=$1 work=$2 log=$3
shift 3
wineserver -p >>"$work/wineserver.log" 2>&1
wine vellomar.exe START HIDE >"$work/$log" 2>&1 &
instance=$!
for _ in $(seq 120); do [[ -n $(ss -ltnH "sport = :$port") ]] && break; sleep 0.5; done'
    local port=$1
    shift
    (cd "$dir" && { printf '%s\n' "$prelude"; cat; } \
        | env -u WINEQT_QPA_PLATFORM timeout "$limit" xvfb-run -a bash -s -- "$port" "$work" "$log" "$@")
}

# --- the package on its desktop platform -------------------------------------------
# The same unpacked folder once more with the platform plugin it ships for the
# Windows desktop, which needs a display: Wine draws on a virtual X server.
# Wine's server is started anew for it (one server serves one display).
desktop() {
    local dir=$work/app/vellomar port out=$cups/out/vellomar-b.prn
    port=$(fresh_table "$dir" vellomar-b)
    local rc=0
    on_display "$dir" 120 desktop.log "$port" "$out" <<'DESKTOP' || rc=$?
out=$1
python3 - "$port" "$out" <<'PY'
import socket, sys, time
job = bytes(range(256)) * 16 + b"on the desktop platform"
with socket.create_connection(("127.0.0.1", int(sys.argv[1]))) as s:
    s.sendall(job)
deadline = time.time() + 60
while time.time() < deadline:
    try:
        if open(sys.argv[2], "rb").read() == job:
            sys.exit(0)
    except OSError:
        pass
    time.sleep(0.2)
sys.exit(1)
PY
printed=$?
timeout 60 wine vellomar.exe STOP >"$work/desktop-stop.log" 2>&1
for _ in $(seq 60); do kill -0 "$instance" 2>/dev/null || break; sleep 0.5; done
ended=0
kill -0 "$instance" 2>/dev/null && { ended=1; kill "$instance"; }
wineserver -k
exit $((printed * 2 + ended))
DESKTOP
    ((rc == 0)) || { say "desktop platform: job printed and STOP obeyed? exit $rc (2: job, 1: STOP)"; return 1; }
    grep -a -q -- '- ------ Stop service ------' "$dir/VellomarJob.log" || { say "desktop platform: no stop line"; return 1; }
    say "the windows platform plugin (on a virtual X server): a job byte for byte, STOP ends it"
}
if command -v xvfb-run >/dev/null; then
    if desktop; then
        say "package on the desktop platform: passed"
    else
        failed+=("package on the desktop platform")
    fi
else
    say "package on the desktop platform: SKIPPED (no xvfb-run for Wine's display)"
fi

# --- the session's end ---------------------------------------------------------------
# Wine's end of the session (wineboot --end-session) sends WM_QUERYENDSESSION
# and WM_ENDSESSION to every top-level window, waits for the answers and then
# ends the process, as Windows does. With a job held at a scheduler that does
# not answer (cupsd stopped), the instance must hold the session's end back
# until its bounded shutdown has run: by the time wineboot returns, the end of
# the job's grace and margin is logged (the spooler's call never returned, so
# the process gives it up) and the process has ended. Had the instance let the
# session go on at once, Wine would have ended it before that line. Wine makes windows only with a
# display, so this runs on a virtual X server too.
session_end() {
    local dir=$work/app/vellomar port
    port=$(fresh_table "$dir" vellomar-a)
    local rc=0
    on_display "$dir" 180 session.log "$port" "$(cat "$cups/cupsd.pid")" <<'SESSION' || rc=$?
cupsd=$1
kill -STOP "$cupsd"
python3 - "$port" <<'PY'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1]))) as s:
    s.sendall(b"held at the scheduler" * 100)
PY
# The job reaches the spooler and waits there for the scheduler.
sleep 2
began=$SECONDS
timeout 60 wine wineboot --end-session >"$work/endsession.log" 2>&1
took=$((SECONDS - began))
given_up=0
grep -a -q -- 'MuEx::The spooler did not return; ending the process' VellomarERR.log 2>/dev/null && given_up=1
ended=1
kill -0 "$instance" 2>/dev/null && { ended=0; kill "$instance"; }
kill -CONT "$cupsd"
wineserver -k
echo "$took" >"$work/endsession.took"
exit $(((1 - given_up) * 2 + (1 - ended)))
SESSION
    kill -CONT "$(cat "$cups/cupsd.pid")" 2>/dev/null || true
    ((rc == 0)) || { say "session end: the held job's end logged before wineboot returned, instance ended? exit $rc (2: logged, 1: ended)"; return 1; }
    grep -a -q -- '- ------ Stop service ------' "$dir/VellomarJob.log" || { say "session end: no stop line"; return 1; }
    say "the session's end waited $(cat "$work/endsession.took") s for the shutdown: the held job given up and logged, the instance ended"
}
if ! command -v xvfb-run >/dev/null; then
    say "session end: SKIPPED (no xvfb-run for Wine's display)"
elif session_end; then
    say "session end: passed"
else
    failed+=("session end")
fi

say "Wine stage took $((SECONDS - started)) s"
if ((${#failed[@]})); then
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "all passed"
