#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libicu-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev
  qt6-base-dev qt6-translations-l10n libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libleveldb-dev libsnappy-dev liblz4-dev
  clang-14 libclang-rt-14-dev
  python3 openssl
  # memcheck, for the window process ended while a box is open
  valgrind
  # The Linux package (scripts/build-deb.sh) and its test: icons rendered from
  # the SVG, dependencies from the binary, lintian, the window under Xvfb and
  # strace for the files it opens, and a session bus of its own.
  dpkg-dev librsvg2-bin lintian desktop-file-utils appstream xvfb xauth xdotool x11-utils strace dbus-daemon
)
# Extra groups chosen by the caller: "browser" for the headless browser tests,
# "firefox" for remaking the Firefox-family fixtures (tests/data/firefox-profile),
# "windows" for the cross compiler and Wine, "installer" for makensis (and
# fontTools, which names a sans face Segoe UI in the test prefix), "screenshots" for
# ImageMagick's import (pictures of the Windows program under Wine), "uia" for the Debian 13 chroot
# in which Wine 10 runs the UI Automation tests, "windows-exe" for cross-building the libraries of
# the Windows executable from Debian's source packages (scripts/build-windows-deps.sh).
want_sources=0
for group in "$@"; do
  case "$group" in
    browser) packages+=(chromium xvfb xauth) ;;
    firefox) packages+=(firefox-esr xvfb xauth) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    installer) packages+=(nsis python3-fonttools fonts-dejavu-core) ;;
    uia) packages+=(debootstrap) ;;
    screenshots) packages+=(imagemagick) ;;
    windows-exe)
      packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
        dpkg-dev tcl make cmake ninja-build g++ python3 wine wine64
        qt6-base-dev qt6-base-dev-tools qmake6 qt6-translations-l10n icu-devtools)
      want_sources=1
      ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source packages ("apt-get source") need deb-src entries: mirror the binary
# entries unless some deb-src entry is configured already.
if [ "$want_sources" = 1 ]; then
  if ! grep -rqsE --include='*.list' --include='*.sources' '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    deb_sources=/etc/apt/sources.list.d/debian.sources
    if [ ! -f "$deb_sources" ]; then
      echo "no $deb_sources to take the deb-src entries from" >&2
      exit 1
    fi
    echo "Adding deb-src entries: /etc/apt/sources.list.d/debian-src.sources"
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$deb_sources" |
      $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  fi
  if ! apt-get source --only-source --print-uris -qq sqlite3 >/dev/null 2>&1; then
    $SUDO apt-get update -qq
  fi
fi
