#!/usr/bin/env bash
# Compile-checks the whole Qt-free core for Windows with the MinGW-w64 cross
# compiler: every unit of support, model, sources, archive, scan, chrome, app
# and cli, and main.cpp, with the _win32.cpp units in place of the _other.cpp
# ones, warnings as errors, syntax only.
#
# Debian has no MinGW builds of SQLite, SQLiteCpp, ICU, OpenSSL, curl,
# nlohmann-json or CLI11. Their headers choose the platform from the
# compiler's own macros, so for a syntax check the Debian headers serve; a
# folder of links to just those headers keeps the rest of /usr/include (the
# Linux C library above all) out of sight of the cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
CXX=x86_64-w64-mingw32-g++-posix

# The generated build settings (config.h).
cmake --preset default >/dev/null
GENERATED=build/default/generated
test -f "$GENERATED/config.h"

THIRD_PARTY=$(mktemp -d)
trap 'rm -rf "$THIRD_PARTY"' EXIT
for header in unicode nlohmann CLI SQLiteCpp sqlite3.h sqlite3ext.h zlib.h zconf.h; do
  ln -s "/usr/include/$header" "$THIRD_PARTY/$header"
done
ln -s /usr/include/x86_64-linux-gnu/curl "$THIRD_PARTY/curl"
# OpenSSL keeps its build configuration in the multiarch folder.
mkdir "$THIRD_PARTY/openssl"
ln -s /usr/include/openssl/* "$THIRD_PARTY/openssl/"
ln -s /usr/include/x86_64-linux-gnu/openssl/* "$THIRD_PARTY/openssl/"

"$CXX" -dM -E -x c++ - </dev/null | grep '^#define _WIN32 ' >/dev/null ||
  { echo "$CXX does not define _WIN32" >&2; exit 1; }
# The compiler reads its options from this file (GCC's @file).
printf '%s\n' -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -fsyntax-only \
  -Itabfinch -I"$GENERATED" -isystem "$THIRD_PARTY" >"$THIRD_PARTY/flags"

units=()
for layer in support model sources archive scan chrome app cli; do
  for unit in tabfinch/"$layer"/*.cpp; do
    case "$unit" in *_other.cpp) continue ;; esac
    units+=("$unit")
  done
done
units+=(tabfinch/main.cpp)

printf 'checking %s\n' "${units[@]}"
# Two units at a time; xargs fails when any unit does.
if ! printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P 2 "$CXX" @"$THIRD_PARTY/flags"; then
  echo "Windows compile check failed" >&2
  exit 1
fi
echo "The Qt-free core compiles for Windows (${#units[@]} units)"
