#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR and prints its path on stdout:
#
#   packaging/build-deb.sh BUILD_DIR [TARGET...]
#
# The build is configured for /usr with Debian's compiler and linker flags
# (dpkg-buildflags: hardening, optimisation), and only what the package holds
# is built, plus the TARGETs named. Everything else goes to stderr.
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 BUILD_DIR [TARGET...]" >&2; exit 2; }
mkdir -p -- "$1"
build=$(cd -- "$1" && pwd)
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# dpkg-buildflags maps the current folder out of the debug paths.
cd "$source_dir"

# Every hardening feature Debian knows (bindnow among them), unless the
# caller chose otherwise.
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
# Given on every configure: CMake reads CXXFLAGS and LDFLAGS from the
# environment only when it first configures a folder. It has no CPPFLAGS, so
# those go with the compiler's flags.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Without the "all" dependency, installing (and so cpack) builds nothing
# beyond the targets below: the tests are not needed for the package.
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >&2
cmake --build "$build" -j2 --target vellomar vellomar_side_files vellomar_packaging "$@" >&2

rm -f "$build"/vellomar_*.deb
(cd "$build" && cpack -G DEB >&2)
debs=("$build"/vellomar_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "build-deb: no package in $build" >&2; exit 1; }
printf '%s\n' "$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")"
