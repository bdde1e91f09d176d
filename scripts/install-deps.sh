#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# skipping those already present. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libcups2-dev
    # Compressed request bodies (service/http/).
    zlib1g-dev
    # A scheduler with its backends (socket among them) and the lp tools,
    # for the private CUPS of the tests and of ./run.sh.
    cups cups-daemon cups-client cups-bsd
    # IPP's own tools for the IPP printer's tests: ipptool and its
    # conformance suites, cups-filters and ghostscript to make documents.
    cups-ipp-utils cups-filters ghostscript
    # Real clients of the tests.
    curl python3 chromium
    # The README's example client.
    netcat-openbsd
    # Announcing over DNS-SD: the client library to build with, and the
    # responder, its system bus and its tools for tst_announce.
    libavahi-client-dev libdbus-1-dev avahi-daemon avahi-utils dbus
    # The program under memcheck.
    valgrind
    # Fuzzing (scripts/fuzz.sh): clang and its libFuzzer/sanitizer runtime.
    clang libclang-rt-14-dev
    # The window's screenshots, the network check, fonts for the window.
    xvfb xauth iproute2 fontconfig fonts-dejavu-core
    # The tray icon's tests and pictures: an XEmbed system tray on Xvfb, the
    # window tree (xwininfo), the screen grab (xwd) and its conversion.
    trayer x11-utils x11-apps imagemagick
    # The Debian package (scripts/package-test.sh): the icons drawn from the
    # SVG, dpkg-shlibdeps, and the checks of the package and what it installs.
    librsvg2-bin dpkg-dev lintian desktop-file-utils systemd man-db file
    # The Windows build (scripts/windows-build.sh, windows-test.sh): the
    # mingw-w64 cross compilers with posix threads, Wine to run the result,
    # ninja, and zip for the package; zlib built for them.
    mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 ninja-build zip unzip
    libz-mingw-w64-dev
    # The Windows installer (CPack's NSIS generator, windows-build.sh).
    nsis
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo for apt-get" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
