#!/usr/bin/env bash
# End to end through a real browser: Chromium under Xvfb, restoring as it was
# from the browser's own session file into another browser's profile.
#  0. A source browser (its own data folder) gets two windows from a small
#     extension of the test: the first with a pinned tab and a group with a
#     title and a colour. Ended with SIGTERM, it writes its Session file.
#  1. That file is put into the profile "Default" of a second browser with the
#     companion extension loaded and the native host registered; then
#     `tabfinch apply --yes --as-it-was --profile Default` restores what the
#     scan finds. The second browser, ended, has written a Session file that
#     the program's own reader (session_windows) gives back exactly as the
#     source's: the same windows in order, tabs in order, the pin and the
#     group; the restore page closed itself and left no plan behind.
#  2. The same into a browser without the extension: the same windows and
#     order come back by the command line, without pin or group, and the
#     command says on standard error what it could not restore.
#
#   e2e_restore_as_it_was.sh PATH/TO/tabfinch PATH/TO/session_windows
#
# Exit status 77 (skipped) when Chromium or Xvfb cannot be had; an Xvfb that
# is installed but does not start fails the test.
set -euo pipefail

exe="$(realpath "$1")"
session_windows="$(realpath "$2")"
root="$(cd "$(dirname "$0")/.." && pwd)"
extension_id="mjipiblljclfmihgglpeiegfopgfdnkc"
. "$root/tests/e2e_browser.sh"

mkdir -p "$work/site" "$work/bin"
for name in alpha beta gamma delta epsilon; do
  cat >"$work/site/$name.html" <<EOF
<!doctype html><html><head><meta charset="utf-8"><title>Tabfinch E2E $name</title></head>
<body><h1>$name</h1></body></html>
EOF
done

serve_site_and_display
base="http://127.0.0.1:$port"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# The program finds "chromium" on the search path; this one adds what the
# test machine needs (root has no sandbox) and the flags of a quiet browser.
sandbox=""
if [ "$(id -u)" -eq 0 ]; then sandbox="--no-sandbox"; fi
cat >"$work/bin/chromium" <<EOF
#!/bin/sh
exec "$browser" $sandbox --no-first-run --no-default-browser-check \
  --disable-background-networking --disable-component-update --disable-sync \
  --password-store=basic --disable-gpu --disable-dev-shm-usage "\$@"
EOF
chmod +x "$work/bin/chromium"

# The source's windows, made by an extension of the test's own when it is
# installed; it closes the browser's first window and then asks for
# /done, which the server's log shows.
mkdir -p "$work/source-extension"
cat >"$work/source-extension/manifest.json" <<'EOF'
{"manifest_version": 3, "name": "source windows", "version": "1",
 "background": {"service_worker": "bg.js"}, "permissions": ["tabs", "tabGroups"]}
EOF
cat >"$work/source-extension/bg.js" <<EOF
const base = '$base/';
async function setup() {
  const first = await chrome.windows.getAll();
  const w1 = await chrome.windows.create({url: [base + 'alpha.html', base + 'beta.html', base + 'gamma.html']});
  const t1 = await chrome.tabs.query({windowId: w1.id});
  await chrome.tabs.update(t1[0].id, {pinned: true});
  const g = await chrome.tabs.group({tabIds: [t1[1].id, t1[2].id], createProperties: {windowId: w1.id}});
  await chrome.tabGroups.update(g, {title: 'Work', color: 'blue'});
  await chrome.windows.create({url: [base + 'delta.html', base + 'epsilon.html']});
  for (const w of first) await chrome.windows.remove(w.id);
  await fetch(base + 'done', {mode: 'no-cors'}).catch(() => {});
}
chrome.runtime.onInstalled.addListener(setup);
EOF

# Starts a browser with its own home, config (its user data in
# config/chromium) and data folders; extra flags follow.
start_browser() {
  local run="$1"
  shift
  mkdir -p "$work/$run/home" "$work/$run/config/chromium" "$work/$run/data"
  HOME="$work/$run/home" XDG_CONFIG_HOME="$work/$run/config" XDG_CACHE_HOME="$work/$run/home/.cache" \
    XDG_DATA_HOME="$work/$run/data" TABFINCH_ARCHIVE_PATH="$work/$run/archive.sqlite" PATH="$work/bin:$PATH" \
    setsid "$work/bin/chromium" --remote-debugging-port=0 --remote-allow-origins='*' "$@" \
    >"$work/$run/browser.log" 2>&1 &
  pids+=($!)
  browser_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$work/$run/config/chromium/DevToolsActivePort" ] && break
    sleep 0.1
  done
  [ -s "$work/$run/config/chromium/DevToolsActivePort" ] ||
    fail "the browser did not start: $(tail -n 20 "$work/$run/browser.log")"
  devtools_port="$(head -n 1 "$work/$run/config/chromium/DevToolsActivePort")"
}

# The test's pages loaded in the running browser, by the DevTools list.
count_pages() {
  python3 - "$devtools_port" "$base" <<'EOF'
import json, sys, urllib.request
port, base = sys.argv[1], sys.argv[2]
pages = [t for t in json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10))
         if t.get("type") == "page" and t["url"].startswith(base + "/")]
print(len(pages))
EOF
}
wait_for_pages() {
  local deadline=$((SECONDS + 30))
  until [ "$(count_pages)" -ge "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "$(count_pages) of $1 pages opened in the browser"
    sleep 0.5
  done
}

# The browser writes its Session file a few seconds after a change: waits
# until the program's reader finds `expected` in it (or 30 s have passed).
wait_for_session() {
  local run="$1" expected="$2" state=""
  local deadline=$((SECONDS + 30))
  until state="$("$session_windows" "$work/$run/config/chromium/Default" "$base/" 2>/dev/null)" &&
    [ "$state" = "$expected" ]; do
    [ $SECONDS -lt $deadline ] || { echo "after 30 s the Session file of $run showed ${state:-nothing}" >&2; return 0; }
    sleep 0.5
  done
}

# Ends the browser as the fixtures were made (SIGTERM, so it writes its
# session) and reads the profile's newest Session file back.
end_and_read() {
  local run="$1"
  # The browser process alone first: ended with its helpers at once, it
  # writes no session.
  kill -TERM "$browser_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$browser_pid" 2>/dev/null || break
    sleep 0.1
  done
  end_processes "$browser_pid"
  "$session_windows" "$work/$run/config/chromium/Default" "$base/" 2>"$work/$run/read.err" ||
    fail "the Session file of $run could not be read: $(cat "$work/$run/read.err")"
  # A target's newest file must be its own, never the copy of the source's.
  if [ "$run" != source ]; then
    local name
    for name in "$work/source/config/chromium/Default/Sessions/"Session_*; do
      ! grep -qF "/$(basename "$name")\"" "$work/$run/read.err" ||
        fail "the browser of $run wrote no Session file of its own: $(cat "$work/$run/read.err")"
    done
  fi
}

# ---------------------------------------------------------------- the source
started=$SECONDS
start_browser source --disable-features=DisableLoadExtensionCommandLineSwitch \
  --load-extension="$work/source-extension" about:blank
deadline=$((SECONDS + 30))
until grep -q '"GET /done ' "$work/server.log"; do
  [ $SECONDS -lt $deadline ] || fail "the source windows were not made: $(tail -n 20 "$work/source/browser.log")"
  sleep 0.2
done
wait_for_pages 5
expected='[[["alpha",true,null],["beta",false,["Work","blue"]],["gamma",false,["Work","blue"]]],[["delta",false,null],["epsilon",false,null]]]'
wait_for_session source "$expected"
source_state="$(end_and_read source)"
[ "$source_state" = "$expected" ] || fail "the source's Session file: $source_state, expected $expected"
echo "the source's Session file ($((SECONDS - started)) s): $source_state"

# The command on what the scan finds of the profile "Default" of `run`.
tabfinch_env() {
  local run="$1"
  shift
  HOME="$work/$run/home" XDG_CONFIG_HOME="$work/$run/config" XDG_CACHE_HOME="$work/$run/home/.cache" \
    XDG_DATA_HOME="$work/$run/data" TABFINCH_ARCHIVE_PATH="$work/$run/archive.sqlite" PATH="$work/bin:$PATH" \
    env -u LOCALAPPDATA "$@"
}
apply_as_it_was() {
  local run="$1"
  tabfinch_env "$run" "$exe" apply --yes --as-it-was --hours 1 --profile Default \
    >"$work/$run/apply.out" 2>"$work/$run/apply.err" ||
    fail "apply --as-it-was failed: $(cat "$work/$run/apply.out" "$work/$run/apply.err")"
  echo "apply --as-it-was ($run): $(cat "$work/$run/apply.out")"
  local expected_out="Opened 5 tabs in 2 new windows of 1 profile; nothing open was closed or duplicated."
  [ "$(cat "$work/$run/apply.out")" = "$expected_out" ] ||
    fail "unexpected output of apply --as-it-was: $(cat "$work/$run/apply.out"), expected $expected_out"
}

# A target profile holding the source's Session file, its browser started.
prepare_target() {
  local run="$1"
  shift
  mkdir -p "$work/$run/config/chromium/Default/Sessions"
  cp "$work/source/config/chromium/Default/Sessions/"Session_* "$work/$run/config/chromium/Default/Sessions/"
  start_browser "$run" "$@"
}

# ---------------------------------------------------------------- with the extension
started=$SECONDS
mkdir -p "$work/with/config/chromium"
"$root/extension/native-host/register-native-host.sh" --exe "$exe" --user-data-dir "$work/with/config/chromium" >/dev/null
prepare_target with --disable-features=DisableLoadExtensionCommandLineSwitch --load-extension="$root/extension"
prefs="$work/with/config/chromium/Default/Preferences"
deadline=$((SECONDS + 30))
until [ -f "$prefs" ] && grep -q "$extension_id" "$prefs"; do
  [ $SECONDS -lt $deadline ] || fail "the extension did not appear in the profile's preferences"
  sleep 0.5
done
apply_as_it_was with
[ ! -s "$work/with/apply.err" ] || fail "apply --as-it-was said: $(cat "$work/with/apply.err")"
leftover="$(find "$work/with/data/Tabfinch/restore-plans" -type f 2>/dev/null | wc -l)"
[ "$leftover" = 0 ] || fail "files of the plan were left behind: $(ls "$work/with/data/Tabfinch/restore-plans")"
wait_for_pages 5
wait_for_session with "$source_state"
with_state="$(end_and_read with)"
[ "$with_state" = "$source_state" ] ||
  fail "the Session file after the restore with the extension: $with_state, expected $source_state"
restore_page="$("$session_windows" "$work/with/config/chromium/Default" "chrome-extension://$extension_id/restore" 2>/dev/null)"
[ "$restore_page" = "[]" ] || fail "the restore page stayed open: $restore_page"
echo "ok: with the extension ($((SECONDS - started)) s), the browser's Session file shows the source's windows in order with the pin and the group: $with_state"

# ---------------------------------------------------------------- without it
started=$SECONDS
prepare_target without
apply_as_it_was without
expected_err="Not restored: 1 pin and 1 tab group; a browser's command line cannot pin tabs or make groups, and the companion extension is not enabled in that profile. The tabs themselves were opened."
[ "$(cat "$work/without/apply.err")" = "$expected_err" ] ||
  fail "apply --as-it-was without the extension said: $(cat "$work/without/apply.err"), expected $expected_err"
plain="$(python3 -c '
import json, sys
print(json.dumps([[[t[0], False, None] for t in w] for w in json.loads(sys.argv[1])], separators=(",", ":")))
' "$source_state")"
wait_for_pages 5
wait_for_session without "$plain"
without_state="$(end_and_read without)"
[ "$without_state" = "$plain" ] ||
  fail "the Session file after the restore without the extension: $without_state, expected $plain"
echo "ok: without the extension ($((SECONDS - started)) s), the windows came back in order by the command line and the command said: $expected_err"
