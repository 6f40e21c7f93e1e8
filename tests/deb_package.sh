#!/usr/bin/env bash
# The Linux package as a user gets it: scripts/build-deb.sh builds it from a
# Release build, lintian finds neither errors nor warnings, apt-get installs
# it with its dependencies, the installed program lists and scans a copy of
# the sample profiles exactly as the program built here does, the desktop
# entry's Exec line opens the window under Xvfb with the installed pictures,
# and purging leaves nothing.
#
#   deb_package.sh REFERENCE_TABFINCH [PACKAGE.deb]
#
# Without PACKAGE.deb the package is built first. Installing needs root (or
# sudo without a password); the test fails, never skips, when anything it
# needs cannot be had. A tabfinch package installed already is left alone:
# the test then fails instead of replacing it.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
reference="$(realpath "$1")"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || fail "apt-get install needs root or sudo without a password"
  as_root=(sudo -n)
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"
}

if dpkg-query -W -f='${Status}' tabfinch 2>/dev/null | grep -q ' installed$'; then
  fail "a tabfinch package is installed already; remove it (apt-get purge tabfinch) to run this test"
fi
"$root/scripts/install-deps.sh" >/dev/null || fail "scripts/install-deps.sh did not succeed"

. "$root/tests/end_processes.sh"
work="$(mktemp -d)"
# apt-get reads a local package as the _apt user.
chmod 755 "$work"
installed=0
pids=()
cleanup() {
  end_processes "${pids[@]}"
  if [ "$installed" = 1 ]; then apt_get purge tabfinch >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

version="$(sed -n 's/^project(Tabfinch VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
expected_name="tabfinch_${version}_$(dpkg --print-architecture).deb"

if [ $# -ge 2 ]; then
  package="$(realpath "$2")"
else
  echo "building the package (scripts/build-deb.sh)"
  "$root/scripts/build-deb.sh" >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    fail "scripts/build-deb.sh failed"
  }
  package="$(tail -n 1 "$work/build.log")"
fi
[ "$(basename "$package")" = "$expected_name" ] || fail "package named $(basename "$package"), expected $expected_name"
cp "$package" "$work/"
package="$work/$expected_name"
chmod 644 "$package"

# What the package holds and what it depends on.
dpkg-deb -c "$package" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/tabfinch /usr/lib/tabfinch/tabfinch /usr/lib/tabfinch/assets \
            /usr/lib/tabfinch/website /usr/lib/tabfinch/extension \
            /usr/share/tabfinch/assets/tabfinch.ico /usr/share/tabfinch/assets/tabfinch-64.png \
            /usr/share/tabfinch/website/index.html /usr/share/tabfinch/extension/manifest.json \
            /usr/share/tabfinch/extension/background.js \
            /usr/share/tabfinch/extension/native-host/register-native-host.sh \
            /usr/share/applications/com.veskaro.tabfinch.desktop \
            /usr/share/metainfo/com.veskaro.tabfinch.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/tabfinch.svg \
            /usr/share/man/man1/tabfinch.1.gz \
            /usr/share/doc/tabfinch/copyright /usr/share/doc/tabfinch/changelog.gz; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
for size in 16 22 24 32 48 64 128 256; do
  grep -qxF "/usr/share/icons/hicolor/${size}x${size}/apps/tabfinch.png" "$work/contents" ||
    fail "the package lacks the ${size}x${size} icon"
done
depends="$(dpkg-deb -f "$package" Depends)"
for library in libc6 libstdc++6 libqt6widgets6 libsqlite3-0 libcurl4; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library (computed from the binary?): $depends"
done

lintian_status=0
lintian --display-info --fail-on error,warning "$package" >"$work/lintian.log" 2>&1 || lintian_status=$?
echo "lintian (errors and warnings fail):"
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"

# Installing: apt fetches the dependencies; stale package lists are renewed once.
if ! apt_get install "$package" >"$work/install.log" 2>&1; then
  apt_get update >/dev/null
  apt_get install "$package" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get install failed"
  }
fi
installed=1
dpkg-query -W -f='${Status} ${Version}' tabfinch | grep -qx "install ok installed $version" ||
  fail "dpkg does not list tabfinch $version as installed"
[ "$(command -v tabfinch)" = /usr/bin/tabfinch ] || fail "tabfinch on the search path is $(command -v tabfinch)"
# The program finds its assets, help page and extension beside itself.
for file in assets/tabfinch.ico website/index.html extension/manifest.json; do
  [ -f "/usr/lib/tabfinch/$file" ] || fail "/usr/lib/tabfinch/$file does not lead to the installed file"
done
desktop=/usr/share/applications/com.veskaro.tabfinch.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
appstreamcli validate --no-net /usr/share/metainfo/com.veskaro.tabfinch.metainfo.xml ||
  fail "appstreamcli validate: the metainfo"

# The commands, on copies of the sample profiles, against the program built here.
help="$(tabfinch --help)" || fail "tabfinch --help failed"
[[ "$help" == *"logger-status"* ]] || fail "tabfinch --help: $help"
run_both() {  # name args...: the installed and the reference program on the same data
  local name="$1" which program appdata
  shift
  for which in installed reference; do
    program=tabfinch
    [ "$which" = installed ] || program="$reference"
    appdata="$work/$name-$which"
    mkdir -p "$appdata/home"
    cp -r "$root/tests/data/chrome-appdata/." "$appdata/"
    (cd "$appdata" && env LOCALAPPDATA="$appdata" HOME="$appdata/home" TZ=Europe/Berlin \
      "$program" "$@" >"$work/$name.$which.out") || fail "$which: $program $*: exit status $?"
  done
}
run_both profiles profiles
expected_profiles="$(printf 'Default\tWork\t%s\nProfile 1\tFamilie M\xC3\xBCller\t%s' \
  "$work/profiles-installed/Google/Chrome/User Data/Default" "$work/profiles-installed/Google/Chrome/User Data/Profile 1")"
[ "$(cat "$work/profiles.installed.out")" = "$expected_profiles" ] ||
  fail "tabfinch profiles printed: $(cat "$work/profiles.installed.out")"
run_both scan scan --hours 87600 --format json
rows="$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/scan.installed.out")"
[ "$rows" -gt 0 ] || fail "the installed program's scan found nothing in the sample"
cmp -s "$work/scan.installed.out" "$work/scan.reference.out" ||
  fail "the installed program's scan differs from the program built here"
echo "profiles and scan: as the program built here ($rows pages)"

# The window, started from the desktop entry's Exec line (field codes dropped),
# as a desktop session would: its own home, no LOCALAPPDATA, a virtual display.
# strace records the files it opens: its pictures must come from the installed
# layout, not from the source tree this machine happens to hold.
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n 1 | sed -E 's/ ?%[fFuUdDnNickvm]//g')"
read -r -a exec_argv <<<"$exec_line"
[ ${#exec_argv[@]} -gt 0 ] || fail "no Exec line in $desktop"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 300); do
  if [ -s "$work/display" ] || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(tr -d '\n' <"$work/display")"
mkdir -p "$work/session/home" "$work/session/runtime"
chmod 700 "$work/session/runtime"
# The window gets a session bus of its own, which ends with it: without one Qt
# starts dbus-launch, whose daemon outlives the program and, traced with it,
# kept strace (and this test) waiting for ever. The whole run is bounded.
window_limit=180
(cd "$work/session/home" && exec env -i HOME="$work/session/home" PATH=/usr/local/bin:/usr/bin:/bin \
  DISPLAY="$display" XDG_RUNTIME_DIR="$work/session/runtime" \
  timeout -k 10 "$window_limit" strace -f -qq -e trace=openat -o "$work/opened" \
  dbus-run-session -- "${exec_argv[@]}" >"$work/window.log" 2>&1) &
traced=$!
pids+=("$traced")
window=""
# A bound only for a program that never shows its window.
deadline=$((SECONDS + 60))
while [ -z "$window" ] && [ $SECONDS -lt $deadline ]; do
  kill -0 "$traced" 2>/dev/null || fail "'$exec_line' ended without a window: $(cat "$work/window.log")"
  # The display is this test's own: any window on it is the program's.
  window="$(DISPLAY="$display" xdotool search --onlyvisible --class tabfinch 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] || sleep 0.2
done
[ -n "$window" ] || fail "'$exec_line' showed no window within 60 s: $(cat "$work/window.log")"
title="$(DISPLAY="$display" xdotool getwindowname "$window")"
[ "$title" = "Tabfinch $version" ] || fail "the window's title is '$title', expected 'Tabfinch $version'"
DISPLAY="$display" xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the window is not viewable"
app="$(DISPLAY="$display" xdotool getwindowpid "$window")"
# A desktop session ends programs with SIGTERM; the window closes as by its button.
kill -TERM "$app"
status=0
wait "$traced" || status=$?
pids=("$xvfb")
[ "$status" != 124 ] && [ "$status" != 137 ] ||
  fail "the window's program (or a process it left behind) did not end within ${window_limit} s of its start"
[ "$status" = 0 ] || fail "the window's program ended with status $status: $(cat "$work/window.log")"
for picture in assets/tabfinch.ico assets/tabfinch-64.png; do
  grep -qE "\"/usr/lib/tabfinch/$picture\", [^)]*\) = [0-9]+$" "$work/opened" ||
    fail "the window did not read /usr/lib/tabfinch/$picture: $(grep -F "$picture" "$work/opened" || true)"
done
if grep -F "\"$root/" "$work/opened"; then fail "the window read files of the source tree"; fi
echo "'$exec_line' showed the window '$title' with the installed pictures and closed with status 0"

# Purging removes every file of the package.
apt_get purge tabfinch >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
installed=0
case "$(dpkg-query -W -f='${Status}' tabfinch 2>/dev/null || true)" in
  "" | *not-installed) ;;
  *) fail "dpkg still knows tabfinch after the purge: $(dpkg-query -W -f='${Status}' tabfinch)" ;;
esac
while read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then fail "$path is left after the purge"; fi
done <"$work/contents"
for folder in /usr/lib/tabfinch /usr/share/tabfinch /usr/share/doc/tabfinch; do
  [ ! -e "$folder" ] || fail "$folder is left after the purge"
done
echo "installed, ran and purged $expected_name"
