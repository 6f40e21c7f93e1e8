#!/usr/bin/env bash
# Compile-checks every Windows-only unit (tabfinch/*/*_win32.cpp) with the
# MinGW-w64 cross compiler, warnings as errors. These units use only the
# Windows API, the standard library and the program's own small headers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
CXX=x86_64-w64-mingw32-g++-posix
for unit in tabfinch/*/*_win32.cpp; do
  echo "checking $unit"
  "$CXX" -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -fsyntax-only \
    -Itabfinch "$unit"
done
echo "Windows units compile"
