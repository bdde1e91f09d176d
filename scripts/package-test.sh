#!/usr/bin/env bash
# The Debian package as a user meets it:
#
#   scripts/package-test.sh BUILD_DIR
#
# builds the package in BUILD_DIR (packaging/build-deb.sh), checks it with
# lintian, installs it into this machine with apt-get (as root, or through
# sudo), and then, against a private CUPS in BUILD_DIR:
#   - runs the installed `vellomar START HIDE` in an empty folder with a
#     one-row table, sends it a job over TCP, checks that the job reached the
#     printer byte for byte, and ends it with `vellomar STOP`;
#   - starts it the way the systemd user unit and the menu entry do, with a
#     home folder of its own, and checks that its files land in the per-user
#     folder, which the start creates;
#   - checks that a program without side files beside it finds them in the
#     installed data folder (tst_sidefiles of BUILD_DIR, built for /usr);
# and last removes the package with --purge and checks that none of its
# files is left behind.
#
# A vellomar package already installed is purged first: this replaces it.
# Exits non-zero on the first failure.
set -euo pipefail
(($# == 1)) || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p -- "$1"
build=$(cd -- "$1" && pwd)

readonly PRINTER=vellomar-pkg
readonly TIMEOUT=30   # seconds for the program to come up, end, or print

# lintian: no error and no warning. These informational tags are kept:
#   binary-has-unneeded-section  CPack's strip leaves the .comment section;
#   package-contains-documentation-outside-usr-share-doc  the help page lies
#       in the data folder because the window's Help button opens it there;
#   hardening-no-fortify-functions, should it come back: it means only that
#       the program calls none of the C library functions _FORTIFY_SOURCE
#       guards (it is always built with it).
readonly LINTIAN_FAIL_ON=error,warning

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "package-test: need root or sudo for apt-get" >&2; exit 1; }
    sudo_cmd=(sudo)
fi

passed=0
log() { printf 'package-test: %s\n' "$*" >&2; }
pass() { passed=$((passed + 1)); log "ok: $*"; }
fail() { log "FAIL: $*"; exit 1; }

# --- clean-up, whatever happens ---------------------------------------------

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellomar-package-test.XXXXXX")
cups=$build/package-test-cups
started_pids=()
installed_here=no
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    "$here/scripts/private-cups.sh" stop "$cups" >/dev/null 2>&1 || true
    # The program's own files, should a failing start have written them in /.
    if [[ -f $scratch/root-before ]]; then
        local name
        for name in /Vellomar*; do
            [[ -e $name ]] || continue
            grep -qxF "${name#/}" "$scratch/root-before" || rm -f -- "$name" || true
        done
    fi
    if [[ $installed_here == yes ]] && dpkg-query -W vellomar >/dev/null 2>&1; then
        "${sudo_cmd[@]}" apt-get remove --purge -y -q vellomar >/dev/null 2>&1 || true
    fi
    rm -rf -- "$scratch"
}
trap cleanup EXIT

# --- helpers ----------------------------------------------------------------

installed_state() { dpkg-query -W -f='${db:Status-Abbrev}' vellomar 2>/dev/null || true; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A runtime folder of its own, so STOP reaches only the instance started here
# and never another vellomar of this user.
runtime=$scratch/runtime
mkdir -m 0700 -- "$runtime"

# Put before a command: runs it with the test's environment: no display, the
# private CUPS (set below), the private runtime folder.
in_test_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME QT_QPA_PLATFORM=offscreen
             XDG_RUNTIME_DIR="$runtime")

# Starts a command in the background in folder DIR; its pid goes to $last_pid.
start_in() {
    local dir=$1
    shift
    (cd -- "$dir" && exec "$@") &
    last_pid=$!
    started_pids+=("$last_pid")
}

# True once the instance listens on its control socket (STOP can reach it).
instance_ready() { compgen -G "$runtime/vellomar.*.sock" >/dev/null; }

wait_for() {
    local what=$1 deadline=$((SECONDS + TIMEOUT))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || fail "$what: not within ${TIMEOUT}s"
        sleep 0.2
    done
}

# Waits for pid to end; its exit code goes to $exit_code.
wait_exit() {
    local pid=$1 deadline=$((SECONDS + TIMEOUT))
    while kill -0 "$pid" 2>/dev/null; do
        ((SECONDS < deadline)) || fail "process $pid did not end within ${TIMEOUT}s"
        sleep 0.2
    done
    exit_code=0
    wait "$pid" || exit_code=$?
}

# The command of KEY= in an installed unit or desktop file, without the
# desktop entry's field codes (%f, %U, ...).
command_of() {
    local key=$1 file=$2 line
    line=$(grep -m1 "^$key=" "$file") || fail "$file has no $key="
    line=${line#"$key="}
    sed -e 's/ *%[a-zA-Z]//g' <<<"$line"
}

ls_root() { ls -A /; }

# --- build and lint ---------------------------------------------------------

deb=$("$here/packaging/build-deb.sh" "$build" tst_sidefiles sidefiles_probe)
log "package: $deb"
version=$(dpkg-deb -f "$deb" Version)
project_version=$(sed -n 's/^project(Vellomar VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[[ $version == "$project_version" ]] || fail "package version $version, project version $project_version"
depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one a line.
depends_names=$(tr ',' '\n' <<<"$depends" | sed -e 's/^ *//' -e 's/[ (].*//')
for lib in libqt6core6 libqt6widgets6 libqt6network6 libcups2 libc6 qt6-qpa-plugins; do
    grep -qxF "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *cups-client* ]] || fail "cups-client is not recommended"
pass "package $version depends on the libraries it links ($depends)"

lintian --display-info --fail-on "$LINTIAN_FAIL_ON" "$deb" ||
    fail "lintian found errors or warnings in $deb"
pass "lintian: no error, no warning"

# --- install ----------------------------------------------------------------

export DEBIAN_FRONTEND=noninteractive
if [[ -n $(installed_state) ]]; then
    log "purging the vellomar package installed before"
    "${sudo_cmd[@]}" apt-get remove --purge -y -q vellomar >&2
fi
installed_here=yes
"${sudo_cmd[@]}" apt-get install -y -q "$deb" >&2
[[ $(installed_state) == ii* ]] || fail "vellomar is not installed after apt-get install"
dpkg-query -L vellomar >"$scratch/files"

expected=(
    /usr/bin/vellomar
    /usr/libexec/vellomar/vellomar-launch
    /usr/share/vellomar/Vellomar_readme.htm
    /usr/share/vellomar/Vellomar_netstat.sh
    /usr/share/applications/vellomar.desktop
    /usr/share/icons/hicolor/scalable/apps/vellomar.svg
    /usr/share/man/man1/vellomar.1.gz
    /usr/lib/systemd/user/vellomar.service
    /usr/share/doc/vellomar/copyright
    /usr/share/doc/vellomar/changelog.gz
)
for size in 16 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/vellomar.png")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" "$scratch/files" || fail "the package does not list $file"
    [[ -f $file ]] || fail "$file is not installed"
done
for size in 16 32 48 64 128 256; do
    file /usr/share/icons/hicolor/${size}x${size}/apps/vellomar.png |
        grep -q "PNG image data, $size x $size," || fail "the ${size}x${size} icon is not a PNG of that size"
done
[[ $(command -v vellomar) == /usr/bin/vellomar ]] || fail "vellomar is not on PATH as /usr/bin/vellomar"
man -w vellomar >/dev/null || fail "man does not find vellomar(1)"
pass "installed: program, launcher, side files, menu entry, icons, manual page, unit"

desktop=/usr/share/applications/vellomar.desktop
unit=/usr/lib/systemd/user/vellomar.service
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
# verify also runs the unit's Documentation= (man) and checks its commands exist.
XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit" || fail "systemd-analyze verify: $unit"
pass "the menu entry and the user unit validate"

# --- a job through the installed program ------------------------------------

cups_line=$("$here/scripts/private-cups.sh" start "$cups" "$PRINTER")
export "$cups_line"
in_test_env+=(CUPS_SERVER="$CUPS_SERVER")
out=$cups/out/$PRINTER.prn
rm -f -- "$out"

work=$scratch/work
mkdir -- "$work"
port=$(free_port)
printf '%s=%s\r\n' "$PRINTER" "$port" >"$work/Vellomar.ini"
ls_root >"$scratch/root-before"

start_in "$work" "${in_test_env[@]}" vellomar START HIDE
server=$last_pid
wait_for "vellomar START HIDE listening on port $port" \
    bash -c "ss -Hltn 'sport = :$port' | grep -q ."
wait_for "vellomar ready for STOP" instance_ready

# Every byte value, then random bytes: 300 KiB in all. The client waits for
# the server to close, which it does once the job is with the spooler.
python3 - "$port" "$scratch/job.bin" <<'EOF'
import os, socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
data = bytes(range(256)) * 4 + os.urandom(300 * 1024 - 1024)
with open(path, "wb") as f:
    f.write(data)
with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(65536):
        pass
EOF
size=$(stat -c %s "$scratch/job.bin")
wait_for "the job in $out" cmp -s "$scratch/job.bin" "$out"
pass "a job of $size bytes sent to port $port arrived in CUPS unchanged"

rc=0
(cd "$work" && "${in_test_env[@]}" vellomar STOP) || rc=$?
[[ $rc == 0 ]] || fail "vellomar STOP exited with $rc"
wait_exit "$server"
[[ $exit_code == 0 ]] || fail "vellomar START HIDE exited with $exit_code"
! instance_ready || fail "the control socket is left in $runtime"
grep -q "Printer: $PRINTER, JobSize: $size" "$work/VellomarJob.log" ||
    fail "the job log has no line for the job: $(cat "$work/VellomarJob.log")"
grep -q "PrintRezult=1" "$work/VellomarJob.log" || fail "the job log has no PrintRezult=1"
# Without a DNS-SD responder on this machine, the one line saying so is expected.
errors=$(grep -v "DNS-SD announcing unavailable: " "$work/VellomarERR.log" 2>/dev/null || true)
[[ -z $errors ]] || fail "errors logged: $errors"
pass "vellomar STOP ended it with exit code 0; the job log holds the job and its result"

# --- the user unit and the menu entry start it in the user's own folder -----

# Both run from / (which root could write to) with a home folder of their
# own; their files must land in that home's vellomar folder only.
# start_as NAME DATA_HOME COMMAND...: DATA_HOME empty leaves XDG_DATA_HOME unset.
start_as() {
    local name=$1 data_home=$2 home=$scratch/$1
    shift 2
    mkdir -- "$home"
    local vars=(HOME="$home")
    [[ -z $data_home ]] || vars+=(XDG_DATA_HOME="$home/$data_home")
    start_in / "${in_test_env[@]}" "${vars[@]}" "$@"
    wait_for "$name: the instance ready for STOP" instance_ready
}

# check_user_folder NAME FOLDER PID [LOGGED]: once PID ended with 0, the
# table it saved (and the LOGGED text of its job log) is in HOME/FOLDER, and
# HOME holds nothing else.
check_user_folder() {
    local name=$1 folder=$scratch/$1/$2 pid=$3 logged=${4:-}
    wait_exit "$pid"
    [[ $exit_code == 0 ]] || fail "$name: the program exited with $exit_code"
    ! instance_ready || fail "$name: the control socket is left in $runtime"
    [[ -f $folder/Vellomar.ini ]] || fail "$name: no table saved in $folder"
    [[ -z $logged ]] || grep -q -- "$logged" "$folder/VellomarJob.log" ||
        fail "$name: no \"$logged\" in $folder/VellomarJob.log"
    local top
    top=$(cd "$scratch/$1" && ls -A)
    [[ $top == "${2%%/*}" ]] || fail "$name: the home folder holds more than ${2%%/*}: $top"
}

read -ra unit_start <<<"$(command_of ExecStart "$unit")"
read -ra unit_stop <<<"$(command_of ExecStop "$unit")"
start_as unit "" "${unit_start[@]}"
"${in_test_env[@]}" "${unit_stop[@]}" || fail "unit: ExecStop exited with $?"
check_user_folder unit .local/share/vellomar "$last_pid" "Start service"
pass "the unit's ExecStart ran it in ~/.local/share/vellomar, made on the first start; ExecStop ended it"

read -ra menu_start <<<"$(command_of Exec "$desktop")"
start_as menu data "${menu_start[@]}"
"${in_test_env[@]}" vellomar STOP || fail "menu: vellomar STOP exited with $?"
check_user_folder menu data/vellomar "$last_pid"
pass "the menu entry ran it (with its window, offscreen) in \$XDG_DATA_HOME/vellomar"

ls_root >"$scratch/root-after"
cmp -s "$scratch/root-before" "$scratch/root-after" ||
    fail "the runs from / left files there: $(diff "$scratch/root-before" "$scratch/root-after")"
started_pids=()

# --- side files from the installed folder -----------------------------------

VELLOMAR_EXPECT_INSTALLED=1 QT_QPA_PLATFORM=offscreen "$build/bin/tst_sidefiles" >"$scratch/sidefiles.out" 2>&1 ||
    { cat "$scratch/sidefiles.out" >&2; fail "tst_sidefiles with the package installed"; }
grep -q "^SKIP" "$scratch/sidefiles.out" && { cat "$scratch/sidefiles.out" >&2; fail "tst_sidefiles skipped a check"; }
# The installed program carries the same lookup, with the folder the package fills.
grep -qaF /usr/share/vellomar /usr/bin/vellomar || fail "/usr/bin/vellomar does not look in /usr/share/vellomar"
pass "a program without side files beside it finds them in /usr/share/vellomar, where the installed one looks"

# --- remove -----------------------------------------------------------------

"${sudo_cmd[@]}" apt-get remove --purge -y -q vellomar >&2
[[ -z $(installed_state) ]] || fail "dpkg still knows vellomar after the purge: $(installed_state)"
installed_here=no
while read -r path; do
    [[ -n $path && $path != /. ]] || continue
    if [[ -d $path && ! -L $path ]]; then
        # A folder may stay only while another package owns it or it holds
        # what others put there.
        if ! dpkg-query -S "$path" >/dev/null 2>&1 && [[ -z $(ls -A -- "$path") ]]; then
            fail "the empty folder $path is left behind"
        fi
    elif [[ -e $path || -L $path ]]; then
        fail "$path is left behind"
    fi
done <"$scratch/files"
leftovers=$(find /usr /etc /opt /var/lib/dpkg/info -iname '*vellomar*' 2>/dev/null || true)
[[ -z $leftovers ]] || fail "left behind: $leftovers"
pass "apt-get remove --purge left none of the package's files"

"$here/scripts/private-cups.sh" stop "$cups" >/dev/null 2>&1
log "$passed passed, 0 failed"
