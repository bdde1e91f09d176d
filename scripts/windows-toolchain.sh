#!/usr/bin/env bash
# Fills .cache/qt6-mingw64 with the Qt the Windows build needs: Qt 6.4.2
# (Core, Gui, Widgets, Network, Test, Print Support with the JPEG image plugin
# and the Schannel TLS backend; shared, release) for x86_64-w64-mingw32.
#
#   scripts/windows-toolchain.sh                   build it from Debian's source
#   scripts/windows-toolchain.sh --unpack ARCHIVE  unpack a ready build instead
#   scripts/windows-toolchain.sh --ensure [ARCHIVE]
#       keep the Qt in the cache when it is the one named below, else unpack
#       ARCHIVE (default: the shared toolchains beside the checkout) over it
#
# The cache carries a stamp naming the build it holds; a cache without it, or
# with another name, is an older Qt (one without Print Support) and is
# replaced, so that no machine goes on building against it.
#
# Building takes about 40 to 60 minutes on two cores and some 3 GB of disk in
# .cache/qt-build (removed afterwards). It needs deb-src lines for bookworm
# in the APT sources, the posix mingw-w64 compilers, the Linux Qt (its moc,
# rcc and uic serve the cross build), cmake and ninja: scripts/install-deps.sh.
# The source is Debian's qt6-base 6.4.2+dfsg-10 with Debian's security fixes,
# plus one guard that 6.4.2 lacks when Direct2D is left out.
#
# Afterwards scripts/windows-build.sh finds the Qt there by itself; elsewhere
# give its folder as VELLOMAR_QT_MINGW. The last line printed is that folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/.cache
target=$cache/qt6-mingw64

# The Qt this checkout builds against; the ready archive bears its name.
toolchain=qt6.4.2-mingw64-r2
stamp=$target/.vellomar-toolchain

say() { printf 'windows-toolchain: %s\n' "$*" >&2; }

current() { [[ -f $target/lib/cmake/Qt6/Qt6Config.cmake && $(cat "$stamp" 2>/dev/null) == "$toolchain" ]]; }

if [[ ${1:-} == --ensure ]]; then
    if current; then
        echo "$target"
        exit 0
    fi
    archive=${2:-$root/../shared/toolchains/$toolchain.tar.xz}
    if [[ ! -f $archive ]]; then
        say "the Qt in $target is not $toolchain, and there is no $archive to unpack"
        say "build it with scripts/windows-toolchain.sh (about an hour)"
        exit 3
    fi
    [[ -e $target ]] && say "replacing the Qt in $target (not $toolchain)"
    set -- --unpack "$archive"
fi

if [[ ${1:-} == --unpack ]]; then
    archive=${2:?usage: $0 --unpack ARCHIVE}
    [[ -f $archive ]] || { say "no archive $archive"; exit 1; }
    say "unpacking $archive into $target"
    mkdir -p "$cache"
    rm -rf "$target" "$target.part"
    mkdir -p "$target.part"
    tar -C "$target.part" -xJf "$archive"
    # The archive holds one folder, qt6-mingw64; moved in whole or not at all.
    mv "$target.part/qt6-mingw64" "$target"
    rm -rf "$target.part"
    # Named after the archive: only the one this checkout names counts as current.
    name=$(basename "$archive")
    echo "${name%.tar.xz}" >"$stamp"
    echo "$target"
    exit 0
fi
(($# == 0)) || { echo "usage: $0 [--unpack ARCHIVE | --ensure [ARCHIVE]]" >&2; exit 2; }

work=$cache/qt-build
mkdir -p "$work"
cd "$work"
say "fetching Debian's qt6-base source into $work"
apt-get source --download-only qt6-base=6.4.2+dfsg-10
src=$work/qtbase-everywhere-src-6.4.2
rm -rf "$src" "$work/build"
tar xf qt6-base_6.4.2+dfsg.orig.tar.xz
tar xf qt6-base_6.4.2+dfsg-10.debian.tar.xz -C "$src"
for p in cve-2023-32762.diff cve-2023-32763.diff cve-2023-33285.diff cve-2023-24607.patch; do
    patch -d "$src" -p1 <"$src/debian/patches/$p"
done
# 6.4.2 refers to the DirectWrite font engine and database when Direct2D is
# off: in the windows platform and in the print engine.
for p in "$root"/scripts/qt-patches/*.patch; do
    patch -d "$src" -p1 <"$p"
done

host_cmake=$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6/Qt6Config.cmake' -print -quit)")")
cmake -G Ninja -S "$src" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64-toolchain.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DFEATURE_qmake=OFF \
    -DCMAKE_INSTALL_PREFIX="$target.part" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_opengles2=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=ON \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF \
    -DFEATURE_jpeg=ON -DFEATURE_system_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_schannel=ON \
    -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF \
    -DFEATURE_harfbuzz=ON -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_sql_sqlite=OFF
say "building (about 40 to 60 minutes on two cores)"
ninja -C "$work/build" -j2
rm -rf "$target.part"
ninja -C "$work/build" install
echo "$toolchain" >"$target.part/.vellomar-toolchain"
rm -rf "$target"
mv "$target.part" "$target"
rm -rf "$work"
say "Qt for Windows in $target"
echo "$target"
