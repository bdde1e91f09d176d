#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, address and
# undefined-behaviour sanitizers) in build-fuzz and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   fuzz each target for SECONDS (default 20)
#   scripts/fuzz.sh --regress [TARGET...]   run each target once over its seed
#                                           corpus and its regressions, no fuzzing
#   scripts/fuzz.sh --build [TARGET...]     only build them
#
# Targets: settings portvalue jobbuffer connection http ipp raster (default: all). A fuzzing
# run starts from the committed seeds (tests/fuzz/corpus/TARGET) and the
# regressions, and keeps what it learns in build-fuzz/corpus/TARGET. Any
# crash, sanitizer report, failed check, leak or timeout fails the script;
# its input is copied to tests/fuzz/regressions/TARGET, where --regress runs
# it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=20
if [[ ${1:-} == --regress || ${1:-} == --build ]]; then
    mode=${1#--}
    shift
elif [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
elif [[ ${1:-} == -* ]]; then
    sed -n '2,15p' "$0" >&2
    exit 2
fi
all=(settings portvalue jobbuffer connection http ipp raster)
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all[@]}")

# Per target: the largest input and the seconds one input may take.
declare -A max_len=([settings]=4096 [portvalue]=64 [jobbuffer]=2048 [connection]=4096 [http]=8192 [ipp]=16384 [raster]=8192)
declare -A time_limit=([settings]=10 [portvalue]=10 [jobbuffer]=30 [connection]=60 [http]=30 [ipp]=30 [raster]=30)
for t in "${targets[@]}"; do
    [[ -n ${max_len[$t]:-} ]] || { echo "fuzz: unknown target $t (known: ${all[*]})" >&2; exit 2; }
done

for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "fuzz: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

build=$PWD/build-fuzz   # absolute: the targets work in a scratch folder
CC=clang CXX=clang++ cmake -S tests/fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"
[[ $mode == build ]] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for t in "${targets[@]}"; do
    exe=$build/fuzz_$t
    seeds=$PWD/tests/fuzz/corpus/$t
    regressions=$PWD/tests/fuzz/regressions/$t
    artifacts=$build/artifacts/$t
    rm -rf "$artifacts"
    mkdir -p "$artifacts"
    log=$build/fuzz_$t.log
    common=(-max_len="${max_len[$t]}" -timeout="${time_limit[$t]}" -rss_limit_mb=2048
            -artifact_prefix="$artifacts/")

    if [[ $mode == regress ]]; then
        mapfile -t inputs < <(find "$seeds" "$regressions" -type f ! -name '.*' 2>/dev/null | sort)
        echo "fuzz: $t: ${#inputs[@]} inputs"
        [[ ${#inputs[@]} -eq 0 ]] && continue
        if ! "$exe" "${common[@]}" "${inputs[@]}" >"$log" 2>&1; then
            tail -n 40 "$log" >&2
            echo "fuzz: $t FAILED on a known input (log: $log)" >&2
            failed+=("$t")
        fi
        continue
    fi

    work=$build/corpus/$t
    mkdir -p "$work" "$regressions"
    echo "fuzz: $t for ${seconds}s"
    status=0
    "$exe" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        "$work" "$seeds" "$regressions" >"$log" 2>&1 || status=$?
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$log" | tail -n 2 || true
    found=0
    for a in "$artifacts"/*; do
        [[ -f $a ]] || continue
        cp "$a" "$regressions/"
        echo "fuzz: $t: input kept as $regressions/$(basename "$a")" >&2
        found=1
    done
    if [[ $status -ne 0 || $found -ne 0 ]]; then
        grep -E -A25 '==ERROR|FUZZ CHECK FAILED|runtime error|Test unit written|ALARM|deadly signal' "$log" | head -n 60 >&2 || true
        echo "fuzz: $t FAILED (log: $log)" >&2
        failed+=("$t")
    fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: all passed"
