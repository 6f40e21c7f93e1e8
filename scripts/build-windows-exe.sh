#!/usr/bin/env bash
# Cross-builds the Windows program with its window (MinGW-w64, 64-bit,
# Release, warnings as errors) from the libraries in
# scripts/build-windows-deps.sh's cache, lays out the folder a Windows user
# runs, and makes the per-user installer from it:
#
#   build/windows/Tabfinch/                   tabfinch.exe (windowed), tabfinch.com
#                                             (console), Qt's DLLs, platforms/, styles/,
#                                             imageformats/, translations/, assets/,
#                                             website/, extension/
#   build/windows/tabfinch-setup-<version>.exe
#
# Checks what it ships: the subsystem of both programs, and that nothing but
# Windows' own DLLs and the Qt DLLs laid out beside them is imported.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows-exe installer
log=$(mktemp)
trap 'rm -f "$log"' EXIT
scripts/build-windows-deps.sh | tee "$log"
prefix=$(tail -n 1 "$log")
qt_prefix=$prefix-qt

start=$(date +%s)
tree=build/windows-cross
out=build/windows
# Qt's host tools (moc, rcc, uic) are Debian's own Qt of the same version.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix;$qt_prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DTABFINCH_TESTS=OFF >/dev/null
cmake --build "$tree" --target tabfinch tabfinch_console
echo "programs built in $(( $(date +%s) - start )) s"

rm -rf "$out/Tabfinch"
cmake --install "$tree" --prefix "$out/Tabfinch" --strip >/dev/null
# Qt's DLLs and plugins come from the cache with their symbols.
find "$out/Tabfinch" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
python3 scripts/check-windows-layout.py "$out/Tabfinch"

rm -f "$out"/tabfinch-setup-*.exe
(cd "$tree" && cpack -G NSIS -B "$PWD/../windows/_cpack" >/dev/null) || {
  cat "$out/_cpack/_CPack_Packages/win64/NSIS/NSISOutput.log" >&2 2>/dev/null || true
  exit 1
}
mv "$out"/_cpack/tabfinch-setup-*.exe "$out/"
rm -rf "$out/_cpack"
ls -l "$out"/tabfinch-setup-*.exe
du -sh "$out/Tabfinch"
echo "built in $(( $(date +%s) - start )) s: $PWD/$out/Tabfinch and $(ls "$out"/tabfinch-setup-*.exe)"
