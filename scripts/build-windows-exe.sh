#!/usr/bin/env bash
# Cross-builds the program without its window (every command, the native
# host, the update check) as a static 64-bit Windows executable with
# MinGW-w64: the libraries come from scripts/build-windows-deps.sh's cache,
# the program from this tree, warnings as errors.
#   scripts/build-windows-exe.sh   ->  build/windows-exe/tabfinch.exe
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
scripts/build-windows-deps.sh | tee "$log"
prefix=$(tail -n 1 "$log")

start=$(date +%s)
cmake -S . -B build/windows-exe -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DTABFINCH_GUI=OFF -DTABFINCH_TESTS=OFF >/dev/null
cmake --build build/windows-exe --target tabfinch
echo "tabfinch.exe built in $(( $(date +%s) - start )) s: $PWD/build/windows-exe/tabfinch.exe"
