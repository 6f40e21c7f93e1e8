#!/usr/bin/env bash
# Builds the Linux desktop package tabfinch_<version>_<arch>.deb from a
# Release build in build/deb (TABFINCH_DEB_BUILD_DIR overrides the folder)
# and prints its path as the last line. Arguments go to CMake's configure
# step, for example a release build's token keys and update host:
#
#   scripts/build-deb.sh [-DTABFINCH_TOKEN_KEY_A=<64 hex> ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TABFINCH_DEB_BUILD_DIR:-build/deb}"

scripts/install-deps.sh

# Debian's compiler and linker flags (fortified functions, stack protector,
# full RELRO); no debug information, since the package is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags="$(dpkg-buildflags --get LDFLAGS)"


cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTABFINCH_TESTS=OFF -DTABFINCH_LINUX_PACKAGE=ON \
  "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "$@" >/dev/null
cmake --build "$build"
rm -f "$build"/tabfinch_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package="$(find "$build" -maxdepth 1 -name 'tabfinch_*.deb')"
[ -n "$package" ] || { echo "cpack made no tabfinch_*.deb in $build" >&2; exit 1; }
realpath "$package"
