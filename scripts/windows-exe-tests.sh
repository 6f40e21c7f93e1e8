#!/usr/bin/env bash
# Cross-builds the Windows program and its installer
# (scripts/build-windows-exe.sh), runs the console program (and the windowed
# one as the native host) under Wine 8 beside the Linux build on copies of the
# real-browser profiles and requires the same output
# (tests/windows/compare_exe.py), restores an Edge profile's pages into a
# stand-in msedge.exe at Edge's install path, then installs, runs and uninstalls the
# product (scripts/windows-installer-tests.sh). Passes only when each closing
# line reports "N passed, 0 failed".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
. scripts/wine-prefix.sh
build_programs

OUT=build/windows-exe-tests
mkdir -p "$OUT"
# The launcher sets the child's environment inside Windows; it quotes the
# command line with the program's own rules. Built again only when a source
# is newer.
launcher_sources=(tests/windows/run_with_env.cpp tabfinch/chrome/chrome_windows.cpp tabfinch/model/browsers.cpp
  tabfinch/chrome/chrome_windows_win32.cpp tabfinch/support/files.cpp tabfinch/support/paths.cpp
  tabfinch/support/windows_case.cpp tabfinch/support/windows_case_win32.cpp tests/windows/text_stand_in.cpp)
launcher="$OUT/run_with_env.exe"
if [ ! -f "$launcher" ] || [ -n "$(find "${launcher_sources[@]}" tabfinch/chrome/*.h tabfinch/model/*.h tabfinch/support/*.h \
    -newer "$launcher")" ]; then
  x86_64-w64-mingw32-g++-posix -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -O1 \
    -Itabfinch -static -municode "${launcher_sources[@]}" -o "$launcher" -lole32 -loleaut32 -luuid -lshell32
fi

# The stand-in browser that apply restores into: a window of the browsers'
# class, and as a restore starts it, a record of its arguments.
stand_in="$OUT/fake_browser.exe"
if [ ! -f "$stand_in" ] || [ tests/windows/fake_chrome.cpp -nt "$stand_in" ] || [ tests/windows/record_arguments.h -nt "$stand_in" ]; then
  x86_64-w64-mingw32-g++-posix -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -O1 \
    -static -municode tests/windows/fake_chrome.cpp -o "$stand_in" -lole32 -loleaut32 -luuid -lshell32
fi

use_wine_prefix "$PWD/build/wineprefix"

rm -rf "$OUT/work"
mkdir -p "$OUT/work"
if ! run_counted "$OUT/compare-output.txt" 1200 env USER_NAME="$(id -un)" python3 tests/windows/compare_exe.py \
  --linux build/default/tabfinch --exe build/windows/Tabfinch/tabfinch.com \
  --host-exe build/windows/Tabfinch/tabfinch.exe --launcher "$launcher" --stand-in-browser "$stand_in" \
  --fixture tests/data/chrome-appdata --work "$OUT/work"; then
  echo "The Windows program's output differs" >&2
  exit 1
fi
echo "The Windows program's output matches"

scripts/windows-installer-tests.sh --built
