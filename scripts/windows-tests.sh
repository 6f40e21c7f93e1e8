#!/usr/bin/env bash
# Builds the Windows-only window and process code with the MinGW-w64 cross
# compiler (warnings as errors) together with its test program and helper
# executables (tests/windows/), and runs the tests under Wine without a
# display (Wine's null graphics driver). Passes only when the test program's
# closing line reports "N passed, 0 failed".
#   scripts/windows-tests.sh [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows

CXX=x86_64-w64-mingw32-g++-posix
OUT=build/windows-tests
FLAGS=(-std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -O1 -Itabfinch)
LINK=(-static -municode)
mkdir -p "$OUT/obj" "$OUT/bin" "$OUT/other"
# Arguments recorded by an earlier run would be read as this run's.
rm -rf "$OUT"/records*

echo "Compiling the Windows units"
# The platform unit, the shared rules, and the file helpers; the ICU-backed
# text helpers are replaced by tests/windows/text_stand_in.cpp.
objects=()
for source in tabfinch/chrome/chrome_windows_win32.cpp tabfinch/chrome/chrome_windows.cpp \
  tabfinch/chrome/restore_command_line.cpp tabfinch/model/browsers.cpp \
  tabfinch/support/files.cpp tabfinch/support/paths.cpp tabfinch/support/windows_case.cpp \
  tabfinch/support/windows_case_win32.cpp \
  tabfinch/support/digest.cpp tabfinch/support/digest_win32.cpp tests/windows/text_stand_in.cpp; do
  object="$OUT/obj/$(basename "${source%.cpp}").o"
  "$CXX" "${FLAGS[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
"$CXX" "${FLAGS[@]}" "${LINK[@]}" tests/windows/test_windows.cpp "${objects[@]}" \
  -o "$OUT/tabfinch_windows_tests.exe" -lole32 -loleaut32 -luuid -lshell32 -lbcrypt
"$CXX" "${FLAGS[@]}" "${LINK[@]}" tests/windows/mutex_probe.cpp "${objects[@]}" \
  -o "$OUT/bin/mutex_probe.exe" -lole32 -loleaut32 -luuid -lshell32 -lbcrypt
"$CXX" "${FLAGS[@]}" "${LINK[@]}" tests/windows/record_args.cpp -o "$OUT/bin/record_args.exe" -lshell32
"$CXX" "${FLAGS[@]}" "${LINK[@]}" tests/windows/pipe_browser.cpp -o "$OUT/bin/pipe_browser.exe"
"$CXX" "${FLAGS[@]}" "${LINK[@]}" tests/windows/fake_chrome.cpp -o "$OUT/bin/chrome.exe" -lole32 -loleaut32 -luuid -lshell32
cp "$OUT/bin/chrome.exe" "$OUT/other/notchrome.exe"
if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi

. scripts/wine-prefix.sh
use_wine_prefix "$PWD/build/wineprefix"

echo "Running the Windows tests under Wine"
if ! run_counted "$OUT/test-output.txt" 600 wine "$OUT/tabfinch_windows_tests.exe"; then
  echo "Windows tests failed" >&2
  exit 1
fi
echo "Windows tests passed"
