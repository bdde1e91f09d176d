#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in an ordinary
# build and once built with AddressSanitizer and UndefinedBehaviorSanitizer;
# the service's and the fault tests also with ThreadSanitizer.
# The tests start a private CUPS scheduler in the build folder and stop it
# again at the end (a CTest fixture), so the machine's own CUPS is never used.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

# The Windows stage needs Qt built for Windows: where the shared toolchains
# beside the checkout hold the ready build this checkout names, it is
# unpacked into .cache (and an older one found there is replaced).
if [[ -z ${VELLOMAR_QT_MINGW:-} ]] && qt=$(scripts/windows-toolchain.sh --ensure); then
    export VELLOMAR_QT_MINGW=$qt
fi

# The tests spend most of their time waiting (on sockets, the scheduler,
# timers), so the next stage's build runs beside them, in the background at
# the lowest priority: it takes only the processor time the tests leave.
# Its output goes to a log, shown when it fails.
background_pid=
background_log=
background() {
    background_log=$1
    shift
    (renice -n 19 "$BASHPID" >/dev/null; "$@") >"$background_log" 2>&1 &
    background_pid=$!
}
await_background() {
    [[ -n $background_pid ]] || return 0
    if ! wait "$background_pid"; then
        background_pid=
        tail -n 60 "$background_log" >&2
        echo "test.sh: FAILED in the background: see $background_log" >&2
        exit 1
    fi
    background_pid=
    echo "test.sh: built in the background: $background_log"
}
kill_tree() {
    local child
    for child in $(pgrep -P "$1"); do kill_tree "$child"; done
    kill -TERM "$1" 2>/dev/null || true
}
trap '[[ -z $background_pid ]] || kill_tree "$background_pid"' EXIT

# Debug information is line tables only (-g1): enough for every stack a
# sanitizer, valgrind or gdb shows, and a fifth off the compile time.
debug_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1")
tsan_targets=(tst_service tst_faults tst_printraw tst_jobs tst_jobstore tst_printerstate tst_ippprinter tst_announce vellomar)
# (Chained with &&: errexit does not hold inside the background's list.)
build_sanitized() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELLOMAR_SANITIZE=ON "${debug_flags[@]}" &&
        cmake --build build-asan -j2
}
build_tsan() {
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOMAR_TSAN=ON "${debug_flags[@]}" &&
        cmake --build build-tsan -j2 --target "${tsan_targets[@]}"
}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug_flags[@]}"
cmake --build build -j2

# While the ordinary tests run: the sanitized build and the package's.
build_sanitized_and_package() {
    build_sanitized && packaging/build-deb.sh build-pkg tst_sidefiles sidefiles_probe >/dev/null
}
background build/background-asan.log build_sanitized_and_package
(cd build && ctest --output-on-failure --timeout 900)
await_background

# Beside the package's test and the sanitized tests: the ThreadSanitizer
# build and the fuzzers'.
build_tsan_and_fuzzers() {
    build_tsan && scripts/fuzz.sh --build
}
background build/background-tsan.log build_tsan_and_fuzzers

# The Debian package: built, checked with lintian, installed with apt-get,
# exercised (a job, the menu entry, the user unit, the side files) and purged.
scripts/package-test.sh build-pkg

# The same tests with the sanitizers; valgrind does not run beside them.
(cd build-asan &&
 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
 ctest --output-on-failure --timeout 1200 -E memcheck)
await_background

# The Windows build, cross-built with mingw-w64, needs Qt built for Windows,
# in $VELLOMAR_QT_MINGW or in .cache/qt6-mingw64 (scripts/windows-toolchain.sh
# makes it in about an hour). It is built beside the ThreadSanitizer tests.
has_windows_qt() { [[ -n ${1:-} && -f $1/lib/cmake/Qt6/Qt6Config.cmake ]]; }
windows=no
if has_windows_qt "${VELLOMAR_QT_MINGW:-}" || has_windows_qt .cache/qt6-mingw64; then
    windows=yes
    background build/background-win.log scripts/windows-build.sh --tests
fi

# The service and the whole program under faults with ThreadSanitizer: the
# event loop and the spooler thread share jobs, results (the jobs' records
# among them), the IPP documents as they stream, and the logs; the announcing thread takes the ports and the
# printers' facts; the watch's thread posts the printers' states and the
# jobs' outcomes, and what the printers can do (for their IPP printers).
(cd build-tsan &&
 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/../tests/tsan.supp" \
 ctest --output-on-failure --timeout 1200 -R '^(cups\.|service|faults|printraw|jobs$|jobstore|printerstate|ippprinter|announce)')
await_background

# Every reader of outside bytes under libFuzzer: the kept inputs first, then a
# short bounded run of each harness.
scripts/fuzz.sh --regress
scripts/fuzz.sh 20

# The Windows programs run under Wine, whose Windows spooler prints into a
# private CUPS: the test programs and the zip package end to end.
if [[ $windows == yes ]]; then
    scripts/windows-test.sh build-win
else
    echo "test.sh: Windows stage SKIPPED: no Qt for Windows (set VELLOMAR_QT_MINGW or run scripts/windows-toolchain.sh)"
fi
