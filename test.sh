#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests start a
# private CUPS scheduler in the build folder and stop it again at the end
# (a CTest fixture), so the machine's own CUPS is never used.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
cd build
ctest --output-on-failure --timeout 900
