#!/usr/bin/env bash
# The Windows product end to end under Wine 8 on an Xvfb display: builds the
# program with its window and the installer (scripts/build-windows-exe.sh),
# then tests/windows/installer_test.py installs an older and then this version
# silently, checks files, registry (the user's PATH kept whole at any length)
# and the native host's manifest, refuses a folder holding another program's
# uninstaller, runs the
# commands from cmd, starts the window on the real-browser profile in the Wine
# user's own AppData\Local, and uninstalls; then once more through the
# uninstaller's pages, whose details must say that no PATH entry named the
# folder when the user wrote it another way. Passes only on the closing line
# "N passed, 0 failed".
#   scripts/windows-installer-tests.sh [--built] [--screenshots DIR]
# --built: scripts/windows-exe-tests.sh has just built both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
screenshots=()
built=0
while [ $# -gt 0 ]; do
  case "$1" in
    --built) built=1; shift ;;
    --screenshots) screenshots=(--screenshots "$(realpath -m "$2")"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh browser windows installer
if [ "${#screenshots[@]}" -gt 0 ]; then scripts/install-deps.sh screenshots; fi
. scripts/wine-prefix.sh
if [ "$built" = 0 ]; then build_programs; fi

OUT=build/windows-installer-tests
mkdir -p "$OUT"
version=$(sed -n 's/^project(Tabfinch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=build/windows/tabfinch-setup-$version.exe
# An older version to install over: the same files under an earlier number.
older=$OUT/tabfinch-setup-0.0.1.exe
(cd build/windows-cross && cpack -G NSIS -D CPACK_PACKAGE_VERSION=0.0.1 \
  -D CPACK_PACKAGE_FILE_NAME=tabfinch-setup-0.0.1 -D CPACK_NSIS_COMPRESSOR=zlib \
  -B "$PWD/../windows-installer-tests/cpack" >/dev/null)
mv "$OUT"/cpack/tabfinch-setup-0.0.1.exe "$older"
rm -rf "$OUT/cpack"

# The window's probe, and a program that records its start, which stands in
# for another program's uninstaller.
probe=$OUT/window_probe.exe
recorder=$OUT/record_args.exe
CXX=(x86_64-w64-mingw32-g++-posix -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -O1
  -static -municode)
if [ ! -f "$probe" ] || [ tests/windows/window_probe.cpp -nt "$probe" ] || [ tests/windows/desktop_windows.h -nt "$probe" ]; then
  "${CXX[@]}" tests/windows/window_probe.cpp -o "$probe"
fi
if [ ! -f "$recorder" ] || [ tests/windows/record_args.cpp -nt "$recorder" ] || [ tests/windows/record_arguments.h -nt "$recorder" ]; then
  "${CXX[@]}" tests/windows/record_args.cpp -o "$recorder" -lshell32
fi

# An X display of our own: a window needs Wine's X11 driver.
xvfb=""
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
start_xvfb 91 "$OUT/xvfb.log"

# A prefix of its own with the X11 driver, reporting Windows 10.
export WINEPREFIX=$PWD/build/wineprefix-x11 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine mirrors the installer's Start-menu entry into the desktop's menu below
# the XDG data and config homes: folders of the test's, not the developer's.
export XDG_DATA_HOME=$PWD/build/wine-desktop/data XDG_CONFIG_HOME=$PWD/build/wine-desktop/config
if [ ! -f "$WINEPREFIX/.tabfinch-ready" ]; then
  echo "Creating the Wine prefix (X11 driver, Windows 10)"
  rm -rf "$WINEPREFIX"
  wine wineboot -i </dev/null >/dev/null 2>&1
  wine winecfg -v win10 </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tabfinch-ready"
fi
# The window asks for Segoe UI, which Wine lacks; Qt then falls back to a
# serif face. The system's DejaVu Sans, renamed, stands in for it in this
# prefix only, so the pictures show a sans face as Windows does. Nothing of
# this is shipped.
fonts=$WINEPREFIX/drive_c/windows/Fonts
/usr/bin/python3 tests/windows/alias_font.py /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  "$fonts/segoeui.ttf" "Segoe UI"
/usr/bin/python3 tests/windows/alias_font.py /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
  "$fonts/segoeuib.ttf" "Segoe UI"
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1

if ! run_counted "$OUT/output.txt" 1200 env USER_NAME="$(id -un)" python3 tests/windows/installer_test.py \
  --setup "$setup" --older "$older" --version "$version" --probe "$probe" --recorder "$recorder" --linux build/default/tabfinch \
  --fixture tests/data/chrome-appdata --template extension/native-host/com.veskaro.tabfinch.json \
  --work "$OUT/work" "${screenshots[@]}"; then
  echo "The Windows installer tests failed" >&2
  exit 1
fi
echo "The Windows installer tests passed"
