#!/usr/bin/env bash
# Tab discovery through UI Automation, end to end: the Windows test program
# (scripts/windows-tests.sh builds it) runs under Wine 10 from Debian 13, in
# a Debian 13 chroot made with debootstrap, where a stand-in chrome.exe serves
# its tab strip through its own UI Automation provider. Here the test program
# requires UI Automation (--require-uia) instead of skipping that test.
# The chroot comes from scripts/trixie-root.sh; where it cannot be made (no
# root, no debootstrap, no mirror), the step fails with the reason: a run that
# could not test must not pass.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "FAILED: UI Automation tests under Wine 10: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "debootstrap, mount and chroot need root"
scripts/install-deps.sh windows
scripts/windows-tests.sh --build-only

ROOT=$(scripts/trixie-root.sh | tail -n 1) || fail "no Debian 13 chroot"
# The chroot is shared by the clones of this machine: one test run at a time.
exec 9>"$ROOT.lock"
flock 9
OUT=build/windows-tests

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

mount_in_root proc proc proc
mount_in_root bind /dev dev
mount_in_root devpts devpts dev/pts
mount_in_root tmpfs tmpfs dev/shm
rm -rf "$ROOT/opt/tabfinch"
mkdir -p "$ROOT/opt/tabfinch"
cp -r "$OUT/tabfinch_windows_tests.exe" "$OUT/bin" "$OUT/other" "$ROOT/opt/tabfinch/"
chroot "$ROOT" wine --version 9>&- || true

echo "Running the Windows tests under Wine 10"
status=0
# Without the lock open: a lingering wineserver must not hold it.
chroot "$ROOT" 9>&- /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/lib/wine \
  WINEPREFIX=/opt/wineprefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d" /bin/sh -c '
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
# A run that executed nothing is no pass.
if [ "$status" -ne 0 ] || ! [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed,\ 0\ skipped ]]; then
  echo "UI Automation tests failed (exit status $status)" >&2
  exit 1
fi
echo "UI Automation tests passed"
