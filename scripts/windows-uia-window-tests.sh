#!/usr/bin/env bash
# The Windows program's window read from outside through UI Automation, as a
# screen reader or a Windows test tool reads it: under Wine 10 in the Debian
# 13 chroot that scripts/trixie-root.sh makes, on an Xvfb display, the
# installer puts the program into a folder with a non-ASCII name in the Wine
# user's own AppData\Local\Programs, where it opens on the real-browser
# profile placed in AppData\Local, and tests/windows/uia_dump.cpp reads its
# elements. The status line must show the count that the Linux build's scan
# gives for the same data, and the buttons must carry their names. Passes only
# on the closing line "N passed, 0 failed".
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "the Debian 13 chroot needs root" >&2; exit 1; }
ROOT=$(scripts/trixie-root.sh | tail -n 1)
version=$(sed -n 's/^project(Tabfinch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=build/windows/tabfinch-setup-$version.exe
[ -f "$setup" ] || scripts/build-windows-exe.sh
scripts/install-deps.sh browser windows
cmake --preset default >/dev/null
cmake --build --preset default --target tabfinch

OUT=build/windows-uia-window-tests
mkdir -p "$OUT"
CXX=(x86_64-w64-mingw32-g++-posix -std=c++20 -DUNICODE -D_UNICODE -Wall -Wextra -Wpedantic -Wshadow -Werror -O1
  -Itabfinch -static -municode)
"${CXX[@]}" tests/windows/uia_dump.cpp -o "$OUT/uia_dump.exe" -lole32 -loleaut32 -luuid
"${CXX[@]}" tests/windows/window_probe.cpp -o "$OUT/window_probe.exe"

# What the Linux build finds in the same data.
sample=$(mktemp -d)
cp -r tests/data/chrome-appdata/. "$sample"
expected=$(LOCALAPPDATA="$sample" HOME="$sample" build/default/tabfinch scan --hours 87600 --format json |
  python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
rm -rf "$sample"
# The folder the installer is told to use: a name that no ANSI code page holds.
folder='Tabfinch-Jörg-扩展'

# The chroot is shared by the clones of this machine: one test run at a time.
exec 9>"$ROOT.lock"
flock 9
. scripts/wine-prefix.sh
xvfb=""
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
mount_in_root() {  # type-or-bind source target
  mkdir -p "$ROOT/$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$ROOT/$3"; else mount -t "$1" "$2" "$ROOT/$3"; fi
  mounted+=("$ROOT/$3")
}
start_xvfb 141 "$OUT/xvfb.log"
mount_in_root proc proc proc
mount_in_root bind /dev dev
mount_in_root devpts devpts dev/pts
mount_in_root tmpfs tmpfs dev/shm
mount_in_root bind /tmp/.X11-unix tmp/.X11-unix

work="$ROOT/opt/tabfinch-window"
rm -rf "$work"
mkdir -p "$work"
cp "$setup" "$work/tabfinch-setup.exe"
cp "$OUT/uia_dump.exe" "$OUT/window_probe.exe" "$work/"
cp -r tests/data/chrome-appdata "$work/data"

echo "Opening the window under Wine 10 and reading it through UI Automation"
status=0
# Without the lock open: a lingering wineserver must not hold it.
chroot "$ROOT" 9>&- /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/lib/wine \
  DISPLAY="$DISPLAY" WINEPREFIX=/opt/wineprefix-x11 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d" \
  LANG=C.UTF-8 TITLE="Tabfinch $version" FOLDER="$folder" /bin/sh -c '
  set -e
  if [ ! -f /opt/wineprefix-x11/.tabfinch-ready ]; then
    rm -rf /opt/wineprefix-x11
    wine wineboot -i </dev/null >/dev/null 2>&1
    wine winecfg -v win10 </dev/null >/dev/null 2>&1
    wineserver -w
    touch /opt/wineprefix-x11/.tabfinch-ready
  fi
  wineserver -p 60 </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1
  local=/opt/wineprefix-x11/drive_c/users/root/AppData/Local
  rm -rf "$local/Google" "$local/Tabfinch" "$local/Veskaro"
  cp -r /opt/tabfinch-window/data/. "$local/"
  mkdir -p "$local/Tabfinch"
  printf "{\n  \"hours\": 87600,\n  \"language\": \"en\"\n}\n" >"$local/Tabfinch/settings.json"
  rm -rf "$local/Programs"/Tabfinch*
  cd /opt/tabfinch-window
  # Each step that fails is named in failed.txt.
  : >failed.txt
  timeout 300 wine tabfinch-setup.exe /S "/D=C:\\users\\root\\AppData\\Local\\Programs\\$FOLDER" </dev/null \
    >setup.log 2>&1 || echo "silent install" >>failed.txt
  wine "$local/Programs/$FOLDER/tabfinch.exe" </dev/null >window.log 2>&1 &
  window=$!
  timeout 300 wine uia_dump.exe "$TITLE" 240 "tabs shown" </dev/null >uia.txt 2>uia.err ||
    echo "reading the window" >>failed.txt
  timeout 60 wine window_probe.exe close "$TITLE" 30 </dev/null >/dev/null 2>&1 || echo "closing the window" >>failed.txt
  wait $window || echo "exit status of the program" >>failed.txt
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ ! -s failed.txt ]' || status=$?

python3 - "$work/uia.txt" "$expected" "$status" "$work/failed.txt" <<'EOF' | tee "$OUT/output.txt"
import re, sys
path, expected, status, failed_path = sys.argv[1:5]
expected, status = int(expected), int(status)
try:
    elements = [line.split("\t", 1) for line in open(path, encoding="utf-8").read().splitlines() if "\t" in line]
except OSError:
    elements = []
BUTTON = "50000"
passed = failed = 0
def check(name, actual, wanted):
    global passed, failed
    if actual == wanted:
        passed += 1; print(f"ok   {name}")
    else:
        failed += 1; print(f"FAIL {name}\n  expected: {wanted!r}\n  actual:   {actual!r}")
try:
    failed_steps = open(failed_path, encoding="utf-8").read().splitlines()
except OSError:
    failed_steps = ["the run in the chroot did not get far enough to say"]
check("installed, opened, read and closed (status of the run, failed steps)", (status, failed_steps), (0, []))
status_line = [name for _, name in elements if re.match(r"\d+ tabs shown", name)]
shown = int(status_line[0].split()[0]) if status_line else None
check("status line through UI Automation shows the scan's count", shown, expected)
buttons = {name for kind, name in elements if kind == BUTTON}
for name in ("Find tabs", "Restore tabs", "View: All", "Duplicates: Off"):
    check(f"button '{name}' by name", name in buttons, True)
print(f"{passed} passed, {failed} failed")
EOF
tail -n 1 "$OUT/output.txt" | grep -Eq '^[1-9][0-9]* passed, 0 failed$' || {
  echo "--- elements read:" >&2; cat "$work/uia.txt" "$work/uia.err" "$work/setup.log" >&2 2>/dev/null || true
  echo "The window could not be read through UI Automation as expected" >&2
  exit 1
}
echo "The window reads through UI Automation"
