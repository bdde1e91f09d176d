#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in an ordinary
# build and once built with AddressSanitizer and UndefinedBehaviorSanitizer;
# the service's and the fault tests also with ThreadSanitizer.
# The tests start a private CUPS scheduler in the build folder and stop it
# again at the end (a CTest fixture), so the machine's own CUPS is never used.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
(cd build && ctest --output-on-failure --timeout 900)

# The Debian package: built, checked with lintian, installed with apt-get,
# exercised (a job, the menu entry, the user unit, the side files) and purged.
scripts/package-test.sh build-pkg

# The same tests with the sanitizers; valgrind does not run beside them.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELLOMAR_SANITIZE=ON
cmake --build build-asan -j2
(cd build-asan &&
 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
 ctest --output-on-failure --timeout 1200 -E memcheck)

# The service and the whole program under faults with ThreadSanitizer: the
# event loop and the spooler thread share jobs, results (the jobs' records
# among them) and the logs; the announcing thread takes the ports and the
# printers' facts; the watch's thread posts the printers' states and the
# jobs' outcomes, and what the printers can do (for their IPP printers).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOMAR_TSAN=ON
cmake --build build-tsan -j2 --target tst_service tst_faults tst_printraw tst_jobs tst_printerstate tst_ippprinter tst_announce vellomar
(cd build-tsan &&
 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/../tests/tsan.supp" \
 ctest --output-on-failure --timeout 1200 -R '^(cups\.|service|faults|printraw|jobs$|printerstate|ippprinter|announce)')

# Every reader of outside bytes under libFuzzer: the kept inputs first, then a
# short bounded run of each harness.
scripts/fuzz.sh --regress
scripts/fuzz.sh 20

# The Windows build, cross-built with mingw-w64 and run under Wine, whose
# Windows spooler prints into a private CUPS: the test programs and the zip
# package end to end. Needs Qt built for Windows, in $VELLOMAR_QT_MINGW or in
# .cache/qt6-mingw64 (scripts/windows-toolchain.sh makes it in about an hour).
has_windows_qt() { [[ -n ${1:-} && -f $1/lib/cmake/Qt6/Qt6Config.cmake ]]; }
if has_windows_qt "${VELLOMAR_QT_MINGW:-}" || has_windows_qt .cache/qt6-mingw64; then
    scripts/windows-build.sh --tests
    scripts/windows-test.sh build-win
else
    echo "test.sh: Windows stage SKIPPED: no Qt for Windows (set VELLOMAR_QT_MINGW or run scripts/windows-toolchain.sh)"
fi
