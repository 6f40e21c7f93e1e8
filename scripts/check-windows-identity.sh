#!/usr/bin/env bash
# Compile-checks the Windows-only units of the settings, texts and identity
# modules with the MinGW-w64 cross compiler (syntax and warnings only; the
# Wine test harness runs them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
CXX=x86_64-w64-mingw32-g++-posix
for unit in tabfinch/identity_win32.cpp tabfinch/i18n_win32.cpp; do
  echo "checking $unit"
  "$CXX" -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -fsyntax-only \
    -Itabfinch "$unit"
done
echo "Windows units compile"
