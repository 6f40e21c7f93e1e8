#!/usr/bin/env bash
# The Windows program's window read from outside through UI Automation, as a
# screen reader or a Windows test tool reads it: under Wine 10 in the Debian
# 13 chroot that scripts/trixie-root.sh makes, on an Xvfb display, the
# installer puts the program into a folder with a non-ASCII name in the Wine
# user's own AppData\Local\Programs, where it opens on the real-browser
# profile placed in AppData\Local as Chrome's and Edge's, and
# tests/windows/uia_dump.cpp reads its elements. The status line must show
# the count that the Linux build's scan gives for the same data, the
# chooser's label must name browsers, and the buttons must carry their names. Then keys
# pressed on the display (xdotool, as a user types them) open File > "Enable
# persistent tab logger…", and the box's text must name the extension folder
# beside the installed program character for character: on Windows the
# folder's name is UTF-16, and a conversion through the ANSI code page would
# show it wrong. Passes only on the closing line "N passed, 0 failed".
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

# The real-browser profiles as Chrome's and, copied, as Edge's: the window
# lists both browsers and shows what the Linux build finds in the same data.
with_edge() {  # LOCALAPPDATA-like folder
  mkdir -p "$1/Microsoft/Edge"
  cp -r "$1/Google/Chrome/User Data" "$1/Microsoft/Edge/User Data"
}
sample=$(mktemp -d)
cp -r tests/data/chrome-appdata/. "$sample"
with_edge "$sample"
expected=$(LOCALAPPDATA="$sample" HOME="$sample" build/default/tabfinch scan --hours 87600 --format json |
  python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
rm -rf "$sample"
# The folder the installer is told to use: a name that no ANSI code page holds.
folder='Tabfinch-Jörg-扩展'
box_title='Enable persistent tab logger…'

# The chroot is shared by the clones of this machine: one test run at a time.
exec 9>"$ROOT.lock"
flock 9
. scripts/wine-prefix.sh
xvfb=""
run=""
mounted=()
cleanup() {
  [ -z "$run" ] || kill "$run" 2>/dev/null || true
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
with_edge "$work/data"

echo "Opening the window under Wine 10 and reading it through UI Automation"
status=0
# Without the lock open: a lingering wineserver must not hold it.
chroot "$ROOT" 9>&- /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/lib/wine \
  DISPLAY="$DISPLAY" WINEPREFIX=/opt/wineprefix-x11 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d" \
  LANG=C.UTF-8 TITLE="Tabfinch $version" FOLDER="$folder" BOX="$box_title" /bin/sh -c '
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
  rm -rf "$local/Google" "$local/Microsoft/Edge" "$local/Tabfinch" "$local/Veskaro"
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
  # The keys come from outside, on the display; then the box is read.
  touch keys.wanted
  timeout 150 wine uia_dump.exe "$BOX" 120 "Select this folder" </dev/null >box.txt 2>box.err ||
    echo "the tab logger set-up box (File menu opened from the keyboard)" >>failed.txt
  timeout 60 wine window_probe.exe close "$BOX" 30 </dev/null >/dev/null 2>&1 || echo "closing the set-up box" >>failed.txt
  # A window that stays (a dialog that the keys opened in its place, say)
  # must not hold the run: its processes are ended.
  if ! timeout 60 wine window_probe.exe close "$TITLE" 30 </dev/null >/dev/null 2>&1; then
    echo "closing the window" >>failed.txt
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
  wait $window || echo "exit status of the program" >>failed.txt
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ ! -s failed.txt ]' &
run=$!
# Alt puts the focus on the menu bar, Down opens "File" on its first entry
# ("Reload"), three more pass both export entries to the set-up entry.
menu_keys() {
  local window
  window=$(xdotool search --name "^Tabfinch $version\$" | head -n 1)
  [ -n "$window" ] || { echo "no X window titled 'Tabfinch $version'" >&2; return 1; }
  timeout 30 xdotool windowfocus --sync "$window" && xdotool key --delay 100 alt Down Down Down Down Return
}
while [ ! -e "$work/keys.wanted" ] && kill -0 "$run" 2>/dev/null; do sleep 0.2; done
if [ -e "$work/keys.wanted" ]; then
  menu_keys 2>"$OUT/keys.err" || echo "keys on the display (xdotool)" >>"$work/failed.txt"
fi
wait "$run" || status=$?

python3 - "$work/uia.txt" "$expected" "$status" "$work/failed.txt" "$work/box.txt" "$box_title" \
  "C:\\users\\root\\AppData\\Local\\Programs\\$folder\\extension" <<'EOF' | tee "$OUT/output.txt"
import re, sys
path, expected, status, failed_path, box_path, box_title, extension_folder = sys.argv[1:8]
expected, status = int(expected), int(status)
def read_elements(path):
    """(kind, name) per line of uia_dump's output, its escapes undone."""
    unescape = {"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        return []
    return [(kind, re.sub(r"\\(.)", lambda m: unescape[m.group(1)], name))
            for kind, name in (line.split("\t", 1) for line in lines if "\t" in line)]
elements = read_elements(path)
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
check("the profile chooser's label names browsers (Chrome's and Edge's profiles)",
      "Browser profile:" in {name for _, name in elements}, True)
buttons = {name for kind, name in elements if kind == BUTTON}
for name in ("Find tabs", "Restore tabs", "View: All", "Duplicates: Off"):
    check(f"button '{name}' by name", name in buttons, True)
box = read_elements(box_path)
check("set-up box opened from the File menu, by its title", [name for kind, name in box if kind == "window"],
      [box_title])
# The line after "3. Select this folder:" in the box's text.
texts = [name.split("\n") for kind, name in box if kind != "window" and "Select this folder:" in name]
lines = texts[0] if texts else []
named = [lines[i + 1] for i in range(len(lines) - 1) if lines[i].endswith("Select this folder:")]
check("set-up box names the extension folder exactly", named, [extension_folder])
print(f"{passed} passed, {failed} failed")
EOF
tail -n 1 "$OUT/output.txt" | grep -Eq '^[1-9][0-9]* passed, 0 failed$' || {
  echo "--- elements read:" >&2
  cat "$work/uia.txt" "$work/uia.err" "$work/box.txt" "$work/box.err" "$OUT/keys.err" "$work/setup.log" >&2 2>/dev/null || true
  echo "The window could not be read through UI Automation as expected" >&2
  exit 1
}
echo "The window and the tab logger set-up box read through UI Automation"
