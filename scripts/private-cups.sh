#!/usr/bin/env bash
# Runs a private CUPS scheduler inside one folder, for tests and for machines
# that have the CUPS programs installed but no running system scheduler.
#
#   private-cups.sh start  DIR [PRINTER...]   start (or reuse) cupsd, add printers
#   private-cups.sh add    DIR NAME [DEVICE_URI]
#   private-cups.sh remove DIR NAME
#   private-cups.sh stop   DIR
#   private-cups.sh env    DIR
#
# PRIVATE_CUPS_LOG_LEVEL (default info) and PRIVATE_CUPS_MAX_JOBS (default
# 500, 0 for no limit) tune the generated cupsd.conf.  PRIVATE_CUPS_RAW_DEFAULT=1
# gives every printer added the default option raw, so that a client that
# names no document format (Wine's Windows spooler) has its bytes passed
# through untyped.  PRIVATE_CUPS_COLOR=1 gives the printers added a PPD that
# says they print in colour (a driver that follows the PPD then sends
# colour), with the same pass-through filter.
#
# `start` and `env` print exactly one line, CUPS_SERVER=DIR/cups.sock, on
# stdout; everything else goes to stderr, so `eval "$(private-cups.sh start
# DIR)"` or `export "$(...)"` works.  Clients talk to the scheduler through
# that Unix socket only; no TCP port is opened.
#
# Each printer uses the copy PPD: one filter that passes the job's bytes
# through unchanged.  With the default device file://DIR/out/NAME.prn every
# job overwrites that file with exactly what was submitted.
#
# Layout of DIR:
#   cupsd.conf cups-files.conf   generated scheduler configuration
#   cupsd.pid  cups.sock         the running scheduler
#   copy.ppd   filter/           queue description and pass-through filter
#   out/                         file: device output, one NAME.prn per printer
#   spool/                       job files (kept after completion)
#   log/                         access_log error_log page_log cupsd.out
#   printers.conf ppd/ cache/ state/ tmp/ printcap   scheduler state
#
# Nothing of the system installation (/etc/cups, /var/spool/cups, /run/cups)
# is read or written by the scheduler started here.
set -euo pipefail

# cupsd and lpadmin live in /usr/sbin, which a normal user's PATH often lacks.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin

readonly DEFAULT_PRINTER=vellomar-test
readonly START_TIMEOUT=20   # seconds to wait for the socket to answer
readonly STOP_TIMEOUT=5    # seconds between TERM and KILL

script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
readonly TEMPLATES=$script_dir/cups

log() { printf 'private-cups: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

usage() {
    sed -n '/^#   private-cups.sh/s/^#   /usage: /p' "${BASH_SOURCE[0]}" >&2
    exit "${1:-2}"
}

# --- paths -----------------------------------------------------------------

# Absolute, symlink-free path of DIR; with "create", DIR is made first.
resolve_dir() {
    local dir=$1 create=${2:-}
    [[ -n $dir ]] || die "DIR must not be empty"
    [[ $dir == /* ]] || dir=$PWD/$dir
    # Checked before anything is created, and again once symlinks are gone.
    check_dir "$dir"
    if [[ $create == create ]]; then
        mkdir -p -- "$dir"
    elif [[ ! -d $dir ]]; then
        die "$dir does not exist (run: $0 start $dir)"
    fi
    dir=$(cd -- "$dir" && pwd -P)
    check_dir "$dir"
    printf '%s\n' "$dir"
}

check_dir() {
    # The path ends up unquoted in cupsd.conf directives and in the PPD's
    # cupsFilter line, both of which split on whitespace.
    [[ $1 =~ ^[A-Za-z0-9_./+@%=,:-]+$ ]] ||
        die "DIR may only contain letters, digits and _./+@%=,:- ($1)"
    # sun_path holds 108 bytes including the terminating NUL.
    local sock
    sock=$(socket_of "$1")
    ((${#sock} < 108)) || die "DIR is too long for a Unix socket path: $sock"
}

socket_of() { printf '%s/cups.sock\n' "$1"; }

# Point every CUPS program started from here (cupsd included: its libcups
# looks up a default server at startup) at DIR, so none of them reads the
# system's client.conf or probes the system socket.
use_dir() {
    export CUPS_SERVERROOT=$1
    CUPS_SERVER=$(socket_of "$1")
    export CUPS_SERVER
}

# --- the scheduler process -------------------------------------------------

# Prints the pid of the cupsd that was started for DIR, if it is still
# running.  The command line is compared as well, so a stale pid file whose
# number now belongs to another process (or to another cupsd) never matches.
# A zombie has an empty command line and counts as gone.
running_pid() {
    local dir=$1 pid cmdline
    [[ -r $dir/cupsd.pid ]] || return 1
    read -r pid <"$dir/cupsd.pid" || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
    [[ $cmdline == *cupsd* && $cmdline == *" -c $dir/cupsd.conf "* ]] || return 1
    printf '%s\n' "$pid"
}

# True once the scheduler answers on its socket.  lpstat exits 0 either way
# and translates its answer, hence the C locale and the text comparison.
answers() {
    local out
    out=$(LC_ALL=C lpstat -h "$(socket_of "$1")" -r 2>/dev/null) || return 1
    [[ $out == "scheduler is running" ]]
}

cups_dir() {
    # Prefer what the installed CUPS reports; fall back to Debian's layout.
    local key=$1 fallback=$2 value=
    if command -v cups-config >/dev/null 2>&1; then
        value=$(cups-config "--$key" 2>/dev/null || true)
    fi
    [[ -n $value && -d $value ]] || value=$fallback
    printf '%s\n' "$value"
}

write_config() {
    local dir=$1 system_group user_lines=""
    local serverbin datadir
    serverbin=$(cups_dir serverbin /usr/lib/cups)
    datadir=$(cups_dir datadir /usr/share/cups)

    if [[ $(id -u) == 0 ]]; then
        # cupsd runs filters and backends as User/Group.  SystemGroup may not
        # contain that group, so root's own group is used for @SYSTEM.
        system_group=root
        user_lines=$'User lp\nGroup lp'
    else
        # A normal user's cupsd runs everything as that user; User/Group
        # would only be ignored.
        system_group=$(id -gn)
    fi

    cat >"$dir/cups-files.conf" <<EOF
# Generated by private-cups.sh; rewritten on every start.
# Everything the scheduler writes stays below $dir.
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerKeychain $dir/ssl
CreateSelfSignedCerts no
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
LogFileGroup $system_group
Printcap $dir/printcap
PrintcapFormat bsd

# Backends, filters, MIME types and banners come from the installed CUPS.
ServerBin $serverbin
DataDir $datadir
DocumentRoot $datadir/doc-root

# file: device URIs are what make out/NAME.prn possible.
FileDevice Yes

SystemGroup $system_group
$user_lines
EOF

    cat >"$dir/cupsd.conf" <<EOF
# Generated by private-cups.sh; rewritten on every start.
LogLevel ${PRIVATE_CUPS_LOG_LEVEL:-info}
MaxLogSize 0

# Only the private socket: no TCP port, no sharing, no discovery, no web UI.
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultEncryption Never

# Keep finished jobs and their data so tests can look at them afterwards.
PreserveJobHistory Yes
PreserveJobFiles Yes
# How many jobs the scheduler keeps, finished or not (500 unless
# PRIVATE_CUPS_MAX_JOBS says otherwise; 0 means no limit).  Beyond it the
# oldest finished jobs are forgotten and, once every kept job is still
# waiting, new jobs are refused.
MaxJobs ${PRIVATE_CUPS_MAX_JOBS:-500}

# A failing device (e.g. nothing listening on a socket:// port) aborts that
# job instead of stopping the queue, so later jobs are not stuck behind it.
ErrorPolicy abort-job

# Whoever can reach the socket may do anything, including cancelling other
# users' jobs and administering printers, without authentication.
DefaultAuthType None
DefaultPolicy open
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy open>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
EOF
}

# The filter named in the PPD has to pass cupsd's safety checks: when cupsd
# runs as root it only starts filters that are owned by root and not writable
# by anyone else, and it runs them as lp, which must be able to reach them.
# That is why it is copied into DIR instead of being used from the checkout.
install_filter() {
    local dir=$1 filter=$1/filter/copy-filter ppd
    if [[ $(id -u) == 0 ]]; then
        install -d -o root -g root -m 0755 "$dir/filter"
        install -o root -g root -m 0755 "$TEMPLATES/copy-filter" "$filter"
        # lp must be able to enter DIR (filter/, tmp/, out/, spool/).  Only
        # DIR itself is opened up; its parents are checked, not changed.
        chmod o+x "$dir"
        local parent=$dir
        while [[ $parent != / ]]; do
            parent=$(dirname -- "$parent")
            [[ $(stat -c %A -- "$parent") == *[xt] ]] ||
                die "user lp cannot enter $parent; choose a DIR under /tmp or another folder others can search"
        done
    else
        install -d -m 0755 "$dir/filter"
        install -m 0755 "$TEMPLATES/copy-filter" "$filter"
    fi
    ppd=$(<"$TEMPLATES/copy.ppd")
    printf '%s\n' "${ppd//@COPY_FILTER@/$filter}" >"$dir/copy.ppd"
    sed -e 's/^\*ColorDevice: False/*ColorDevice: True/' -e 's/^\*DefaultColorSpace: Gray/*DefaultColorSpace: RGB/' \
        "$dir/copy.ppd" >"$dir/copy-color.ppd"
}

prepare_dirs() {
    local dir=$1
    # spool/, cache/, state/, ssl/ and ppd/ are left to cupsd, which creates
    # them with the owners and modes it wants.  cupsd itself opens the file:
    # device's output, so out/ needs no extra rights.
    mkdir -p -- "$dir/log" "$dir/out"
    # TempDir has to exist beforehand; filters and backends write there.
    if [[ $(id -u) == 0 ]]; then
        install -d -o root -g lp -m 01770 "$dir/tmp"
    else
        install -d -m 0700 "$dir/tmp"
    fi
}

start_scheduler() {
    local dir=$1 sock pid started elapsed
    sock=$(socket_of "$dir")
    command -v cupsd >/dev/null || die "cupsd not found (install cups-daemon)"
    command -v lpadmin >/dev/null || die "lpadmin not found (install cups-client)"

    prepare_dirs "$dir"
    write_config "$dir"
    install_filter "$dir"
    rm -f -- "$sock"

    # setsid: its own session, so neither the caller's terminal nor a Ctrl-C
    # in the test runner reaches it.  Its output must not hold the caller's
    # stdout open, or $(private-cups.sh start ...) would never return.
    started=$(date +%s%N)
    setsid cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" \
        </dev/null >>"$dir/log/cupsd.out" 2>&1 &
    pid=$!
    printf '%s\n' "$pid" >"$dir/cupsd.pid"

    local deadline=$((SECONDS + START_TIMEOUT))
    until answers "$dir"; do
        if ! running_pid "$dir" >/dev/null; then
            show_logs "$dir"
            die "cupsd exited during startup"
        fi
        if ((SECONDS >= deadline)); then
            show_logs "$dir"
            kill -KILL "$pid" 2>/dev/null || true
            die "cupsd did not answer on $sock within ${START_TIMEOUT}s"
        fi
        sleep 0.1
    done
    elapsed=$((($(date +%s%N) - started) / 1000000))
    log "cupsd $pid ready on $sock after ${elapsed} ms"
}

show_logs() {
    local f
    # A configuration error makes cupsd exit before it opens its logs.
    cupsd -t -c "$1/cupsd.conf" -s "$1/cups-files.conf" >&2 || true
    for f in "$1/log/cupsd.out" "$1/log/error_log"; do
        [[ -s $f ]] || continue
        log "--- $f"
        tail -n 50 -- "$f" >&2
    done
}

# --- printers --------------------------------------------------------------

add_printer() {
    local dir=$1 name=$2 uri=${3:-}
    [[ -n $uri ]] || uri=file://$dir/out/$name.prn
    local out
    # -E after -p enables the queue and makes it accept jobs.  C locale so
    # the expected warning below can be recognised.
    local -a options=()
    [[ ${PRIVATE_CUPS_RAW_DEFAULT:-0} == 1 ]] && options=(-o raw-default=true)
    local ppd=$dir/copy.ppd
    [[ ${PRIVATE_CUPS_COLOR:-0} == 1 ]] && ppd=$dir/copy-color.ppd
    if ! out=$(LC_ALL=C lpadmin -h "$(socket_of "$dir")" -p "$name" -E -v "$uri" \
        -P "$ppd" "${options[@]}" 2>&1); then
        printf '%s\n' "$out" >&2
        die "could not add printer $name"
    fi
    # lpadmin warns on every PPD-based queue that drivers are deprecated;
    # that is expected here, anything else is passed on.
    printf '%s\n' "$out" | grep -v -e '^$' -e 'Printer drivers are deprecated' >&2 || true
    log "printer $name -> $uri"
}

require_running() {
    if ! running_pid "$1" >/dev/null || ! answers "$1"; then
        die "no private cupsd is running for $1 (run: $0 start $1)"
    fi
}

# --- subcommands -----------------------------------------------------------

cmd_start() {
    (($# >= 1)) || usage
    local dir pid name
    dir=$(resolve_dir "$1" create)
    use_dir "$dir"
    shift
    (($# > 0)) || set -- "$DEFAULT_PRINTER"

    if pid=$(running_pid "$dir") && answers "$dir"; then
        log "reusing cupsd $pid for $dir"
        # Keep the PPD in step with the template for printers added now.
        install_filter "$dir"
    else
        if pid=$(running_pid "$dir"); then
            # Alive but not answering: a hung instance would only get in
            # the way of the new one.
            log "cupsd $pid for $dir does not answer; restarting it"
            stop_scheduler "$dir"
        fi
        start_scheduler "$dir"
    fi

    for name in "$@"; do
        add_printer "$dir" "$name"
    done
    printf 'CUPS_SERVER=%s\n' "$(socket_of "$dir")"
}

cmd_add() {
    (($# == 2 || $# == 3)) || usage
    local dir
    dir=$(resolve_dir "$1")
    use_dir "$dir"
    require_running "$dir"
    install_filter "$dir"
    add_printer "$dir" "$2" "${3:-}"
}

cmd_remove() {
    (($# == 2)) || usage
    local dir
    dir=$(resolve_dir "$1")
    use_dir "$dir"
    require_running "$dir"
    lpadmin -h "$(socket_of "$dir")" -x "$2" >&2 || die "could not remove printer $2"
    log "printer $2 removed"
}

stop_scheduler() {
    local dir=$1 pid deadline
    if ! pid=$(running_pid "$dir"); then
        log "no cupsd running for $dir"
        rm -f -- "$dir/cupsd.pid" "$(socket_of "$dir")"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + STOP_TIMEOUT))
    while running_pid "$dir" >/dev/null; do
        if ((SECONDS >= deadline)); then
            log "cupsd $pid ignored TERM; killing it"
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.2
            break
        fi
        sleep 0.1
    done
    rm -f -- "$dir/cupsd.pid" "$(socket_of "$dir")"
    log "cupsd $pid stopped"
}

cmd_stop() {
    (($# == 1)) || usage
    local dir
    # Teardown after a failed setup must not fail as well.
    if [[ ! -d $1 ]]; then
        log "$1 does not exist; nothing to stop"
        return 0
    fi
    dir=$(resolve_dir "$1")
    use_dir "$dir"
    stop_scheduler "$dir"
}

cmd_env() {
    (($# == 1)) || usage
    local dir
    dir=$(resolve_dir "$1")
    use_dir "$dir"
    running_pid "$dir" >/dev/null || log "warning: no cupsd running for $dir"
    printf 'CUPS_SERVER=%s\n' "$(socket_of "$dir")"
}

main() {
    (($# >= 1)) || usage
    local cmd=$1
    shift
    case $cmd in
        start) cmd_start "$@" ;;
        add) cmd_add "$@" ;;
        remove) cmd_remove "$@" ;;
        stop) cmd_stop "$@" ;;
        env) cmd_env "$@" ;;
        -h | --help | help) usage 0 ;;
        *) usage ;;
    esac
}

main "$@"
