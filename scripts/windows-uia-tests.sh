#!/usr/bin/env bash
# Tab discovery through UI Automation, end to end: the Windows test program
# (scripts/windows-tests.sh builds it) runs under Wine 10 from Debian 13, in
# a Debian 13 chroot made with debootstrap, where a stand-in chrome.exe serves
# its tab strip through its own UI Automation provider. Here the test program
# requires UI Automation (--require-uia) instead of skipping that test.
# Where the chroot cannot be made (no root, no debootstrap, no mirror), the
# step fails with the reason: a run that could not test must not pass.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "FAILED: UI Automation tests under Wine 10: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "debootstrap, mount and chroot need root"
scripts/install-deps.sh windows uia
scripts/windows-tests.sh --build-only

ROOT="$PWD/build/trixie-root"
OUT=build/windows-tests
# The mirror apt already uses.
MIRROR=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*debian\)[[:space:]]*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
if [ -z "$MIRROR" ]; then
  MIRROR=$(sed -n 's/^deb[[:space:]]\+\(http[^[:space:]]*\)[[:space:]].*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
MIRROR=${MIRROR:-http://deb.debian.org/debian}

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_in_root() {  # type-or-bind source target
  mkdir -p "$ROOT/$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$ROOT/$3"; else mount -t "$1" "$2" "$ROOT/$3"; fi
  mounted+=("$ROOT/$3")
}

if [ ! -f "$ROOT/.tabfinch-base" ]; then
  echo "Making the Debian 13 chroot from $MIRROR"
  rm -rf "$ROOT"
  debootstrap --variant=minbase trixie "$ROOT" "$MIRROR" >"$ROOT.log" 2>&1 || {
    tail -n 20 "$ROOT.log" >&2 || true
    fail "debootstrap failed (see $ROOT.log)"
  }
  touch "$ROOT/.tabfinch-base"
fi
mount_in_root proc proc proc
mount_in_root bind /dev dev
mount_in_root devpts devpts dev/pts
mount_in_root tmpfs tmpfs dev/shm
if [ ! -f "$ROOT/.tabfinch-ready" ]; then
  echo "Installing Wine in the chroot"
  chroot "$ROOT" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
    fail "apt-get update failed in the chroot"
  chroot "$ROOT" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine wine64 ||
    chroot "$ROOT" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine ||
    fail "Wine could not be installed in the chroot"
  touch "$ROOT/.tabfinch-ready"
fi

rm -rf "$ROOT/opt/tabfinch"
mkdir -p "$ROOT/opt/tabfinch"
cp -r "$OUT/tabfinch_windows_tests.exe" "$OUT/bin" "$OUT/other" "$OUT/upper" "$ROOT/opt/tabfinch/"
chroot "$ROOT" wine --version || true

echo "Running the Windows tests under Wine 10"
status=0
chroot "$ROOT" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/lib/wine \
  WINEPREFIX=/opt/wineprefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d" /bin/sh -c '
  set -e
  if [ ! -f /opt/wineprefix/.tabfinch-ready ]; then
    rm -rf /opt/wineprefix
    wine wineboot -i </dev/null >/dev/null 2>&1
    wine reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wineserver -w
    touch /opt/wineprefix/.tabfinch-ready
  fi
  wineserver -p 60 </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1
  status=0
  timeout 600 wine /opt/tabfinch/tabfinch_windows_tests.exe --require-uia </dev/null >/opt/tabfinch/output.txt 2>&1 || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  exit $status' || status=$?
cat "$ROOT/opt/tabfinch/output.txt" || true
last=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$ROOT/opt/tabfinch/output.txt" | tail -n 1 || true)
if [ "$status" -ne 0 ] || ! [[ "$last" =~ ^[0-9]+\ passed,\ 0\ failed,\ 0\ skipped ]]; then
  echo "UI Automation tests failed (exit status $status)" >&2
  exit 1
fi
echo "UI Automation tests passed"
