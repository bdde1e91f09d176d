#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in an ordinary
# build and once built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The tests start a private CUPS scheduler in the build folder and stop it
# again at the end (a CTest fixture), so the machine's own CUPS is never used.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
(cd build && ctest --output-on-failure --timeout 900)

# The same tests with the sanitizers; valgrind does not run beside them.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELLOMAR_SANITIZE=ON
cmake --build build-asan -j2
(cd build-asan &&
 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
 ctest --output-on-failure --timeout 1200 -E memcheck)

# Every reader of outside bytes under libFuzzer: the kept inputs first, then a
# short bounded run of each harness.
scripts/fuzz.sh --regress
scripts/fuzz.sh 20
