#!/usr/bin/env bash
# End to end through a real browser: Chromium under Xvfb with the companion
# extension loaded unpacked and the native host registered for the built
# tabfinch. Pages served from 127.0.0.1 must reach the archive, first from the
# snapshot taken after installation, then from a tab opened later (a tab
# change), and `tabfinch scan` must list them under the profile "Logger ...".
# A tab seen in several snapshots under one title keeps one row; an address
# as long as a restore can carry is stored whole, a longer one is left out
# (not cut). A test-only helper extension (tests/data/tab_logger_e2e_helper)
# pins one page and groups two others, as a user would: the archive must hold
# each tab's window and index, the pin and the group's title, colour and
# collapsed state.
#
#   e2e_tab_logger.sh PATH/TO/tabfinch
#
# Exit status 77 (skipped) when Chromium or Xvfb cannot be had; an Xvfb that
# is installed but does not start fails the test.
set -euo pipefail

exe="$(realpath "$1")"
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/tests/e2e_browser.sh"
command -v sqlite3 >/dev/null || skip "sqlite3 is missing"

archive="$work/archive/tab_archive.sqlite"
appdata="$work/appdata"
profile="$work/profile"
mkdir -p "$work/site" "$appdata" "$profile"
for name in alpha beta gamma delta; do
  cat >"$work/site/$name.html" <<EOF
<!doctype html><html><head><meta charset="utf-8"><title>Tabfinch E2E $name</title></head>
<body><h1>$name</h1></body></html>
EOF
done
# Pages that give themselves an address of 32000 (the most a restore can hand
# to the browser) and 32001 UTF-16 units.
for entry in edge:32000 long:32001; do
  cat >"$work/site/${entry%%:*}.html" <<EOF
<!doctype html><html><head><meta charset="utf-8"><title>Tabfinch E2E ${entry%%:*}</title></head>
<body><script>
const base = location.href.split("?")[0] + "?";
history.replaceState(null, "", base + "a".repeat(${entry##*:} - base.length));
</script></body></html>
EOF
done

# A local web server on a free port of 127.0.0.1 and a virtual display.
serve_site_and_display
display=":$(tr -d '\n' <"$work/display")"
base="http://127.0.0.1:$port"

"$root/extension/native-host/register-native-host.sh" --exe "$exe" --user-data-dir "$profile" >/dev/null

flags=(
  --user-data-dir="$profile"
  --no-first-run --no-default-browser-check
  --disable-background-networking --disable-component-update --disable-sync
  --disable-features=DisableLoadExtensionCommandLineSwitch
  --load-extension="$root/extension,$root/tests/data/tab_logger_e2e_helper"
  --password-store=basic --disable-gpu --disable-dev-shm-usage
  --remote-debugging-port=0 --remote-allow-origins=*
)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
# A home of its own: even with --user-data-dir the browser puts its crash
# reports and caches below the user's home.
mkdir -p "$work/home"
DISPLAY="$display" TABFINCH_ARCHIVE_PATH="$archive" LOCALAPPDATA="$appdata" \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  setsid "$browser" "${flags[@]}" "$base/alpha.html" "$base/beta.html" "$base/gamma.html" \
  >"$work/browser.log" 2>&1 &
pids+=($!)

scan() {
  TABFINCH_ARCHIVE_PATH="$archive" LOCALAPPDATA="$appdata" "$exe" scan --format json --hours 1
}

# Waits until `scan` lists every given page with its title under a Logger profile.
wait_for_pages() {
  local deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ]; do
    if scan 2>/dev/null | python3 -c '
import json, sys
base, names = sys.argv[1], sys.argv[2:]
rows = json.load(sys.stdin)
found = {(r["url"], r["title"]) for r in rows if r["profile"].startswith("Logger ") and len(r["profile"]) == 15}
sys.exit(0 if all((f"{base}/{n}.html", f"Tabfinch E2E {n}") in found for n in names) else 1)
' "$base" "$@"; then
      return 0
    fi
    kill -0 "${pids[2]}" 2>/dev/null || fail "the browser ended early: $(tail -n 20 "$work/browser.log")"
    sleep 1
  done
  echo "archive: $(sqlite3 "$archive" 'SELECT count(*) FROM snapshots' 2>&1)" >&2
  tail -n 30 "$work/browser.log" >&2
  fail "pages $* did not reach the archive"
}

wait_for_pages alpha beta gamma
echo "the snapshot after installation holds alpha, beta and gamma"

# The helper pins gamma and groups alpha and beta; the tab logger's next
# snapshot carries it. Rows count only with the place of their own snapshot.
grouped="SELECT count(DISTINCT o.url) FROM tab_observations o JOIN tab_groups g
  ON g.snapshot_id=o.snapshot_id AND g.group_id=o.group_id
  WHERE o.place_snapshot_id=o.snapshot_id AND g.title='Tabfinch E2E group' AND g.colour='cyan'
  AND g.collapsed=1 AND o.title IN ('Tabfinch E2E alpha','Tabfinch E2E beta')"
pinned="SELECT count(*) FROM tab_observations WHERE url LIKE '%/gamma.html' AND pinned=1
  AND tab_index=0 AND window_id IS NOT NULL AND place_snapshot_id=snapshot_id"
deadline=$((SECONDS + 120))
until [ "$(sqlite3 "$archive" "$grouped" 2>/dev/null)" = 2 ] && [ "$(sqlite3 "$archive" "$pinned" 2>/dev/null)" -ge 1 ]; do
  if [ $SECONDS -ge $deadline ]; then
    sqlite3 "$archive" "SELECT snapshot_id,window_id,tab_index,pinned,group_id,place_snapshot_id,title FROM tab_observations; SELECT * FROM tab_groups" >&2 || true
    fail "the pinned tab and the tab group did not reach the archive"
  fi
  sleep 1
done
echo "the pinned tab and the collapsed group with its title and colour reached the archive"

# A tab opened now reaches the archive through the tab-change events (the
# periodic snapshot is five minutes away).
for _ in $(seq 1 100); do
  [ -s "$profile/DevToolsActivePort" ] && break
  sleep 0.1
done
devtools_port="$(head -n 1 "$profile/DevToolsActivePort")"
open_tab() {
  python3 - "$devtools_port" "$1" <<'EOF'
import sys, urllib.request
request = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/json/new?{sys.argv[2]}", method="PUT")
urllib.request.urlopen(request, timeout=10).read()
EOF
}
open_tab "$base/delta.html"
wait_for_pages alpha beta gamma delta
echo "the tab opened later reached the archive"

# The too long address first: the snapshot that holds the other one has seen it.
open_tab "$base/long.html"
open_tab "$base/edge.html"
deadline=$((SECONDS + 120))
until [ "$(sqlite3 "$archive" "SELECT count(*) FROM tab_observations WHERE url LIKE '%/edge.html?%' AND length(url)=32000")" = 1 ]; do
  [ $SECONDS -lt $deadline ] || fail "the address of 32000 units did not reach the archive whole"
  sleep 1
done
long_rows="$(sqlite3 "$archive" "SELECT count(*) FROM tab_observations WHERE url LIKE '%/long.html?%' OR length(url)>32000")"
[ "$long_rows" = 0 ] || fail "an address longer than a restore can carry was stored ($long_rows rows)"
echo "an address of 32000 units is stored whole, one of 32001 is left out"

# The archive itself: one profile id throughout, intact, and the tab open
# through all snapshots in one row (each later snapshot took it over).
[ "$(sqlite3 "$archive" 'PRAGMA integrity_check')" = ok ] || fail "integrity check"
profiles="$(sqlite3 "$archive" 'SELECT count(DISTINCT profile_id) FROM snapshots')"
snapshots="$(sqlite3 "$archive" 'SELECT count(*) FROM snapshots')"
[ "$profiles" = 1 ] || fail "expected one profile id, found $profiles"
[ "$snapshots" -ge 1 ] || fail "expected a snapshot, found $snapshots"
alpha_rows="$(sqlite3 "$archive" "SELECT count(*) FROM tab_observations WHERE url='$base/alpha.html' AND title='Tabfinch E2E alpha'")"
[ "$alpha_rows" = 1 ] || fail "expected one row for the tab open throughout, found $alpha_rows"
unplaced="$(sqlite3 "$archive" "SELECT count(*) FROM tab_observations WHERE window_id IS NULL OR tab_index IS NULL")"
[ "$unplaced" = 0 ] || fail "$unplaced rows without their window or index"
[ "$(sqlite3 "$archive" "SELECT count(*) FROM tab_observations WHERE url NOT LIKE 'http://127.0.0.1:%'")" = 0 ] ||
  fail "tabs other than the served pages were stored"
status="$(TABFINCH_ARCHIVE_PATH="$archive" LOCALAPPDATA="$appdata" "$exe" logger-status)"
python3 -c '
import json, sys
status = json.loads(sys.argv[1])
assert status["active"] is True and status["snapshots"] >= 1 and status["tabs"] >= 5, status
' "$status" || fail "logger-status: $status"
echo "ok: $snapshots snapshots from one profile; logger-status is active"
scan | python3 -c '
import json, sys
for row in json.load(sys.stdin):
    print("  ", row["profile"], row["url"][:100], row["title"])
'
