#!/usr/bin/env bash
# Makes the Debian 13 chroot with Wine 10 in which the UI Automation tests run
# (scripts/windows-uia-tests.sh, scripts/windows-uia-window-tests.sh), once
# per machine, and prints its path as the last line. It lives outside the
# repository (~/.cache/tabfinch-trixie, or $TABFINCH_TRIXIE_ROOT), so fresh
# clones reuse it; delete the folder to get the Wine that Debian 13 has now.
# Where it cannot be made (no root, no debootstrap, no mirror) it fails with
# the reason: a run that could not test must not pass.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "FAILED: the Debian 13 chroot: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "debootstrap, mount and chroot need root"
ROOT=${TABFINCH_TRIXIE_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tabfinch-trixie}
# What the chroot holds; a chroot made to another recipe is made anew.
RECIPE="debootstrap minbase trixie; apt-get install wine wine64"

mkdir -p "$(dirname "$ROOT")"
# One maker at a time (CI may start this in the background while a developer
# runs the tests).
exec 9>"$ROOT.lock"
flock 9

if [ "$(cat "$ROOT/.tabfinch-ready" 2>/dev/null)" = "$RECIPE" ]; then
  echo "$ROOT"
  exit 0
fi

# Never delete through a mount that a killed run left behind (/dev,
# /tmp/.X11-unix): those are released first, the deepest first.
mounts_below() { awk -v root="$ROOT" 'index($2, root "/") == 1 { print $2 }' /proc/mounts | sort -r; }
for target in $(mounts_below); do umount -l "$target" 2>/dev/null || true; done
[ -z "$(mounts_below)" ] || fail "cannot unmount what is mounted below $ROOT: $(mounts_below | tr '\n' ' ')"
[ "$(realpath -m "$ROOT")" != / ] || fail "TABFINCH_TRIXIE_ROOT must not be /"
scripts/install-deps.sh uia >/dev/null
# The mirror apt already uses.
MIRROR=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*debian\)[[:space:]]*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
if [ -z "$MIRROR" ]; then
  MIRROR=$(sed -n 's/^deb[[:space:]]\+\(http[^[:space:]]*\)[[:space:]].*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
MIRROR=${MIRROR:-http://deb.debian.org/debian}

echo "Making the Debian 13 chroot in $ROOT from $MIRROR" >&2
rm -rf "$ROOT"
debootstrap --variant=minbase trixie "$ROOT" "$MIRROR" >"$ROOT.log" 2>&1 || {
  tail -n 20 "$ROOT.log" >&2 || true
  fail "debootstrap failed (see $ROOT.log)"
}

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for mount_point in "proc proc proc" "bind /dev dev" "devpts devpts dev/pts" "tmpfs tmpfs dev/shm"; do
  read -r type source target <<<"$mount_point"
  mkdir -p "$ROOT/$target"
  if [ "$type" = bind ]; then mount --bind "$source" "$ROOT/$target"; else mount -t "$type" "$source" "$ROOT/$target"; fi
  mounted+=("$ROOT/$target")
done
echo "Installing Wine in the chroot" >&2
in_root() { chroot "$ROOT" 9>&- /usr/bin/env DEBIAN_FRONTEND=noninteractive "$@" >>"$ROOT.log" 2>&1; }
in_root apt-get update -qq || fail "apt-get update failed in the chroot (see $ROOT.log)"
in_root apt-get install -y -qq --no-install-recommends wine wine64 ||
  in_root apt-get install -y -qq --no-install-recommends wine ||
  fail "Wine could not be installed in the chroot (see $ROOT.log)"
in_root apt-get clean || true
echo "$RECIPE" >"$ROOT/.tabfinch-ready"
echo "$ROOT"
