#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libicu-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev
  qt6-base-dev qt6-translations-l10n libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libleveldb-dev libsnappy-dev
  clang-14 libclang-rt-14-dev
  python3 openssl
)
# Extra groups chosen by the caller: "browser" for the headless browser tests,
# "windows" for the cross compiler and Wine, "installer" for makensis, "uia" for the Debian 13 chroot
# in which Wine 10 runs the UI Automation tests.
for group in "$@"; do
  case "$group" in
    browser) packages+=(chromium xvfb xauth) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    installer) packages+=(nsis) ;;
    uia) packages+=(debootstrap) ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
