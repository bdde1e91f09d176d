#!/usr/bin/env bash
# Cross-builds Vellomar for 64-bit Windows with mingw-w64 and packages it as
# build-win/vellomar-win64.zip: the executable, the Qt DLLs and plugins it
# needs, the compiler's runtime DLLs, and the side files of the window; and
# the same folder as the installer build-win/vellomar-VERSION-win64.exe
# (CPack's NSIS generator, packaging/WindowsInstaller.cmake).
#
#   scripts/windows-build.sh [--qt DIR | --archive FILE] [--tests] [--no-package]
#
# The Qt for Windows is looked for, in this order, in --qt DIR, in
# $VELLOMAR_QT_MINGW, and in .cache/qt6-mingw64. The one in .cache must be the
# build scripts/windows-toolchain.sh names (its stamp says so); any other is
# replaced by the archive (--archive, or ../shared/toolchains/NAME.tar.xz
# beside the checkout) first. A Qt given elsewhere must have Print Support.
# scripts/windows-toolchain.sh builds that Qt from Debian's source.
# --tests also builds the test programs that run under Wine.
#
# Prints the folder of the Qt it used as the last line, QT_MINGW=DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

qt=${VELLOMAR_QT_MINGW:-}
archive=
tests=OFF
package=1
while (($#)); do
    case $1 in
        --qt) qt=$2; shift ;;
        --archive) archive=$2; shift ;;
        --tests) tests=ON ;;
        --no-package) package=0 ;;
        *) echo "usage: $0 [--qt DIR | --archive FILE] [--tests] [--no-package]" >&2; exit 2 ;;
    esac
    shift
done

cache=$root/.cache/qt6-mingw64
has_qt() { [[ -n $1 && -f $1/lib/cmake/Qt6/Qt6Config.cmake ]]; }

if [[ -n $qt ]] && ! has_qt "$qt"; then
    echo "windows-build: no Qt for Windows in $qt; trying the cache" >&2
    qt=
fi
if [[ -n $qt && $(cd "$qt" && pwd) != "$cache" ]]; then
    [[ -f $qt/lib/cmake/Qt6PrintSupport/Qt6PrintSupportConfig.cmake ]] || {
        echo "windows-build: the Qt in $qt has no Print Support; use scripts/windows-toolchain.sh" >&2
        exit 3
    }
else
    qt=$("$root/scripts/windows-toolchain.sh" --ensure ${archive:+"$archive"}) || {
        echo "windows-build: no Qt for Windows: set VELLOMAR_QT_MINGW, give --archive," >&2
        echo "  or build one with scripts/windows-toolchain.sh (about an hour)" >&2
        exit 3
    }
fi
qt=$(cd "$qt" && pwd)
export VELLOMAR_QT_MINGW=$qt

tools=(x86_64-w64-mingw32-g++-posix cmake ninja)
((package)) && tools+=(zip makensis cpack)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || {
        echo "windows-build: $tool missing (scripts/install-deps.sh installs it)" >&2
        exit 3
    }
done

build=$root/build-win
host_cmake=$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6/Qt6Config.cmake' -print -quit)")")
cmake -G Ninja -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$qt" -DVELLOMAR_QT_MINGW="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
    -DVELLOMAR_WINDOWS_TESTS=$tests
cmake --build "$build" -j2

# --- the package -------------------------------------------------------------
# Every DLL the executable and its plugins import, followed through the DLLs
# they import in turn, from the Qt folder and the compiler's runtime (the
# posix thread variants); the system's own DLLs are found on no such path
# and stay out.
package() {
    local stage=$build/package/vellomar zip=$build/vellomar-win64.zip
    local dirs=("$qt/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
    rm -rf "$build/package" "$zip"
    mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats"
    cp "$build/bin/vellomar.exe" "$build/bin/Vellomar_readme.htm" "$build/bin/Vellomar_netstat.bat" "$stage/"
    # The windows platform for the desktop; offscreen for machines without one.
    cp "$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
    cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    # IPP clients' photos (image/jpeg) are decoded by Qt's JPEG plugin.
    cp "$qt/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"

    local -a todo=("$stage/vellomar.exe" "$stage"/platforms/*.dll "$stage"/styles/*.dll "$stage"/imageformats/*.dll)
    local -A seen=()
    while ((${#todo[@]})); do
        local file=${todo[0]} dll dir found
        todo=("${todo[@]:1}")
        while read -r dll; do
            [[ -n $dll && -z ${seen[${dll,,}]:-} ]] || continue
            seen[${dll,,}]=1
            found=
            for dir in "${dirs[@]}"; do
                found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)
                [[ -n $found ]] && break
            done
            [[ -n $found ]] || continue
            cp "$found" "$stage/"
            todo+=("$stage/$(basename "$found")")
        done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    (cd "$build/package" && rm -f "$zip" && zip -qr9 "$zip" vellomar)
    echo "windows-build: $zip:" >&2
    (cd "$stage" && find . -type f | sort | sed 's/^/  /') >&2

    # The installer, of the folder just staged (packaging/WindowsInstaller.cmake).
    (cd "$build" && rm -f vellomar-*-win64.exe && cpack -G NSIS >"$build/package/cpack.log" 2>&1) || {
        echo "windows-build: cpack -G NSIS failed:" >&2
        cat "$build/package/cpack.log" >&2
        exit 1
    }
    echo "windows-build: $(ls "$build"/vellomar-*-win64.exe)" >&2
}
if ((package)); then
    package
fi
echo "QT_MINGW=$qt"
