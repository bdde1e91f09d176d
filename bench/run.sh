#!/usr/bin/env bash
# Builds the bench (Release), runs it against a private CUPS scheduler in a
# temporary folder, profiles one large job, stops the scheduler and writes
#   bench/report.txt       the figures, each as a ratio to a reference
#   bench/throughput.png   throughput against job size
#
#   bench/run.sh [--quick] [--no-profile] [--only LIST]
#
# --quick: fewer runs and smaller jobs (about two minutes of measuring).
# --only LIST: just those parts of the driver (e.g. waiting,printers), no
# profile; the figures are printed, bench/report.txt is left as it is.
# The full run takes about 15 to 20 minutes on 2 cores and needs about 7 GiB
# free in /tmp for its largest job (less is skipped, with a line in the report).
# Environment: VELLOMAR_BENCH_BUILD (build folder, default build-bench beside
# bench/), VELLOMAR_BENCH_JOBS (parallel compile jobs, default 2),
# VELLOMAR_BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname -- "$here")
build=${VELLOMAR_BENCH_BUILD:-$root/build-bench}
printer=vbench
printer_b=vbench-b # part 9: a second printer beside the first
quick=0
profile=1
only=
while (($#)); do
    case $1 in
        --quick) quick=1 ;;
        --no-profile) profile=0 ;;
        --only)
            [[ $# -ge 2 ]] || { echo "run.sh: --only needs a list" >&2; exit 2; }
            only=$2 profile=0
            shift
            ;;
        -h | --help) sed -n '2,16p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin

log() { printf 'run.sh: %s\n' "$*" >&2; }

# --- tools ------------------------------------------------------------------
missing=()
command -v p910nd >/dev/null || missing+=(p910nd)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
command -v lp >/dev/null || missing+=(cups-client)
command -v cupsd >/dev/null || missing+=(cups-daemon)
command -v gs >/dev/null || missing+=(ghostscript) # the IPP document (gs -sDEVICE=pwgraster)
if ((${#missing[@]})); then
    if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
        log "installing ${missing[*]}"
        apt-get update -qq >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
    else
        log "missing ${missing[*]}; the parts that need them are skipped"
    fi
fi

# --- build ------------------------------------------------------------------
# The machine is shared: wait (a while) for another compiler to finish.
for _ in $(seq 120); do
    pgrep -x cc1plus >/dev/null || break
    sleep 5
done
log "building in $build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${VELLOMAR_BENCH_JOBS:-2}" >/dev/null
bench_exe=$build/bin/vellomar_bench

# --- private CUPS -------------------------------------------------------------
work=$(mktemp -d /tmp/vellomar-bench.XXXXXX)
chmod 0755 "$work" # the scheduler's filters run as lp and must enter it
cups=$work/cups
cleanup() {
    "$root/scripts/private-cups.sh" stop "$cups" >/dev/null 2>&1 || true
    if [[ ${VELLOMAR_BENCH_KEEP:-0} == 1 ]]; then
        log "kept $work"
    else
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
export "$("$root/scripts/private-cups.sh" start "$cups" "$printer" "$printer_b")"
# Keep the whole job history (default: 500 jobs), so that every job of a
# batch can still be compared with its kept job file when the batch ends.
echo "MaxJobs 0" >>"$cups/cupsd.conf"
kill -HUP "$(cat "$cups/cupsd.pid")"
sleep 1
for _ in $(seq 100); do
    [[ $(LC_ALL=C lpstat -r 2>/dev/null) == "scheduler is running" ]] && break
    sleep 0.2
done

# --- the bench ------------------------------------------------------------------
mkdir -p "$work/run"
cd "$work/run" # the service writes its logs to the current folder
args=(--printer "$printer" --printer-b "$printer_b" --cups-dir "$cups" --report "$work/body.txt"
      --data "$work/throughput.dat")
((quick)) && args+=(--quick)
[[ -n $only ]] && args+=(--only "$only")
started=$(date +%s)
set +e
"$bench_exe" "${args[@]}" | tee "$work/bench.out"
bench_rc=${PIPESTATUS[0]}
set -e
log "bench finished with $bench_rc after $(($(date +%s) - started)) s"
if [[ -n $only ]]; then
    log "--only: bench/report.txt left as it is"
    exit "$bench_rc"
fi

# --- profile of one large job -------------------------------------------------------
# Hardware counters are often missing in virtual machines; the software clock
# sampler works there too. Without perf, the bench's own phase times (part 1)
# are the profile.
profile_txt=$work/profile.txt
: >"$profile_txt"
if ((profile)) && command -v perf >/dev/null && perf record -q -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
    log "profiling one large job"
    perf_args=(--only profile --printer "$printer" --cups-dir "$cups" --report "$work/profile-run.txt")
    ((quick)) && perf_args+=(--quick)
    perf record -q -e cpu-clock -F 999 -g -a -o "$work/perf.data" -- \
        "$bench_exe" "${perf_args[@]}" >/dev/null 2>&1 || true
    {
        grep -v -e '^$' -e '^vellomar_bench' "$work/profile-run.txt" || true
        echo
        echo "   CPU samples by process during that run (cpu-clock, 999 Hz, whole machine):"
        perf script -i "$work/perf.data" -F comm 2>/dev/null |
            awk '{n[$0]++; t++} END {for (c in n) printf "     %6.1f%%  %s\n", 100*n[c]/t, c}' |
            sort -rn | head -n 12
        echo
        echo "   Where the service process (vbench-serve) spends its samples, by what is on the stack:"
        perf script -i "$work/perf.data" --comms vbench-serve -F ip,sym 2>/dev/null | awk '
            BEGIN { RS = ""; FS = "\n" }
            {
                t++
                if ($0 ~ /exc_page_fault/) c = "page faults: first touch of new memory"
                else if ($0 ~ /unix_stream_sendmsg/) c = "copy into the socket to cupsd (cupsWriteRequestData)"
                else if ($0 ~ /tcp_recvmsg/) c = "copy out of the TCP socket (kernel)"
                else if ($0 ~ /memcpy|memmove/) c = "user-space copies (socket buffer to job buffer, realloc)"
                else if ($0 ~ /munmap|mremap|madvise/) c = "unmapping and remapping memory"
                else if ($0 ~ /clear_page/) c = "clearing huge pages"
                else c = "everything else"
                n[c]++
            }
            END { for (c in n) printf "     %6.1f%%  %s\n", 100*n[c]/t, c; printf "     (%d samples)\n", t }' |
            sort -rn
    } >"$profile_txt"
fi

# --- report -------------------------------------------------------------------------
report=$here/report.txt
{
    echo "Vellomar bench report"
    echo "  $(date '+%Y-%m-%d %H:%M:%S %Z'), $(uname -sr), $(nproc) cores, $(free -g | awk '/^Mem:/{print $2}') GiB"
    echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "  mode: $( ((quick)) && echo quick || echo full ); command: bench/run.sh $*"
    echo "  The machine is shared: every figure is compared with a reference measured in"
    echo "  the same run, interleaved with it, rather than read on its own."
    echo
    cat "$work/body.txt"
    if [[ -s $profile_txt ]]; then
        echo "PROFILE"
        cat "$profile_txt"
    fi
} >"$report"

# --- plot -------------------------------------------------------------------------
if command -v gnuplot >/dev/null && [[ -s $work/throughput.dat ]]; then
    gnuplot <<EOF
set terminal pngcairo size 1000,620 noenhanced
set output "$here/throughput.png"
set title "One job: throughput against job size (medians)"
set xlabel "job size (MiB)"
set ylabel "MiB/s"
set logscale x 2
set logscale y 10
set key outside right top
set grid
plot "$work/throughput.dat" using 1:2 with linespoints title "loopback, plain receiver", \
     "" using 1:3 with linespoints title "loopback, pre-touched memory", \
     "" using 1:5 with linespoints title "service: receive", \
     "" using 1:4 with linespoints lw 2 title "service: to completed in CUPS", \
     "" using 1:6 with linespoints title "lp -o raw: to completed", \
     "" using 1:7 with linespoints title "libcups direct: to completed", \
     "" using 1:8 with linespoints title "p910nd: to written"
EOF
fi
log "wrote $report"
exit "$bench_rc"
