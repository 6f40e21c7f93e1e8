#!/usr/bin/env bash
# Cross-builds tabfinch.exe (scripts/build-windows-exe.sh), then runs it under
# Wine 8 beside the Linux build on copies of the real-browser profiles and
# requires the same output (tests/windows/compare_exe.py). Passes only when
# the comparison's closing line reports "N passed, 0 failed".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
scripts/build-windows-exe.sh

echo "Building the Linux program to compare with"
cmake --preset default >/dev/null
cmake --build --preset default --target tabfinch

OUT=build/windows-exe-tests
mkdir -p "$OUT"
# The launcher sets the child's environment inside Windows; it quotes the
# command line with the program's own rules.
x86_64-w64-mingw32-g++-posix -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -O1 \
  -Itabfinch -static -municode tests/windows/run_with_env.cpp tabfinch/chrome/chrome_windows.cpp \
  tabfinch/chrome/chrome_windows_win32.cpp tabfinch/support/files.cpp tests/windows/text_stand_in.cpp \
  -o "$OUT/run_with_env.exe" -lole32 -loleaut32 -luuid -lshell32

. scripts/wine-prefix.sh
use_wine_prefix "$PWD/build/wineprefix"

rm -rf "$OUT/work"
mkdir -p "$OUT/work"
output="$OUT/compare-output.txt"
status=0
USER_NAME="$(id -un)" timeout 1200 python3 tests/windows/compare_exe.py --linux build/default/tabfinch \
  --exe build/windows-exe/tabfinch.exe --launcher "$OUT/run_with_env.exe" \
  --fixture tests/data/chrome-appdata --work "$OUT/work" </dev/null >"$output" 2>&1 || status=$?
wineserver -k </dev/null >/dev/null 2>&1 || true
cat "$output"
last=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$output" | tail -n 1 || true)
if [ "$status" -ne 0 ] || ! [[ "$last" =~ ^[0-9]+\ passed,\ 0\ failed ]]; then
  echo "The Windows program's output differs (exit status $status)" >&2
  exit 1
fi
echo "The Windows program's output matches"
