#!/usr/bin/env bash
# End to end through a real browser: Chromium under Xvfb, restoring as it was
# into its profile "Default".
#  1. With the companion extension loaded and the native host registered: two
#     windows, the first with a pinned tab and a group with title and colour,
#     go through a restore plan; the browser's own state afterwards (read
#     from inside the extension over the DevTools protocol) shows the same
#     windows in order, tabs in order, the pin and the group; the plan is gone
#     and the restore page closed itself.
#  2. In a fresh browser without the extension: the same windows come back by
#     the command line, and the pin and the group are counted as not restored.
# In both, `tabfinch apply --yes --as-it-was` then restores what the scan
# finds of the browser's own files, window by window, closing nothing.
# The records come from restore_driver (tests/chrome/restore_driver.cpp),
# which runs the program's restore on records with window facts.
#
#   e2e_restore_as_it_was.sh PATH/TO/tabfinch PATH/TO/restore_driver
#
# Exit status 77 (skipped) when Chromium or Xvfb cannot be had; an Xvfb that
# is installed but does not start fails the test.
set -euo pipefail

exe="$(realpath "$1")"
driver="$(realpath "$2")"
root="$(cd "$(dirname "$0")/.." && pwd)"
extension_id="mjipiblljclfmihgglpeiegfopgfdnkc"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

if ! "$root/scripts/install-deps.sh" browser >/dev/null 2>&1; then
  echo "note: scripts/install-deps.sh browser did not succeed; looking for an installed browser" >&2
fi
browser=""
for candidate in /usr/lib/chromium/chromium "$(command -v chromium || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    browser="$candidate"
    break
  fi
done
[ -n "$browser" ] || skip "chromium is not installed and could not be installed"
command -v Xvfb >/dev/null || skip "Xvfb is not installed and could not be installed"
command -v python3 >/dev/null || skip "python3 is missing"

. "$root/tests/end_processes.sh"
work="$(mktemp -d)"
pids=()
cleanup() {
  end_processes "${pids[@]}"
  if [ "${KEEP_E2E:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/bin"
for name in alpha beta gamma delta epsilon open; do
  cat >"$work/site/$name.html" <<EOF
<!doctype html><html><head><meta charset="utf-8"><title>Tabfinch E2E $name</title></head>
<body><h1>$name</h1></body></html>
EOF
done

setsid python3 - "$work/site" "$work/port" >"$work/server.log" 2>&1 <<'EOF' &
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_port))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
EOF
pids+=($!)
setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 1 300); do
  [ -s "$work/port" ] && [ -s "$work/display" ] && break
  [ -s "$work/display" ] || kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
[ -s "$work/port" ] || fail "the web server did not start: $(cat "$work/server.log")"
base="http://127.0.0.1:$(cat "$work/port")"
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

# Records as the sources give them: two windows of one session, one page
# open already.
cat >"$work/records.json" <<EOF
[
  {"url": "$base/delta.html", "profile": "Default", "window": "s:2", "index": 0},
  {"url": "$base/gamma.html", "profile": "Default", "window": "s:1", "index": 2,
   "group": {"id": "g1", "title": "Work", "colour": "blue"}},
  {"url": "$base/alpha.html", "profile": "Default", "window": "s:1", "index": 0, "pinned": true},
  {"url": "$base/open.html", "profile": "Default", "window": "s:1", "index": 3, "current": true},
  {"url": "$base/epsilon.html", "profile": "Default", "window": "s:2", "index": 1},
  {"url": "$base/beta.html", "profile": "Default", "window": "s:1", "index": 1,
   "group": {"id": "g1", "title": "Work", "colour": "blue"}}
]
EOF

# Starts a browser with its own home, config (its user data in
# config/chromium) and data folders; extra flags follow.
start_browser() {
  local run="$1"
  shift
  mkdir -p "$work/$run/home" "$work/$run/config/chromium" "$work/$run/data"
  HOME="$work/$run/home" XDG_CONFIG_HOME="$work/$run/config" XDG_CACHE_HOME="$work/$run/home/.cache" \
    XDG_DATA_HOME="$work/$run/data" TABFINCH_ARCHIVE_PATH="$work/$run/archive.sqlite" PATH="$work/bin:$PATH" \
    setsid "$work/bin/chromium" --remote-debugging-port=0 --remote-allow-origins='*' "$@" "$base/open.html" \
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

run_driver() {
  local run="$1"
  HOME="$work/$run/home" XDG_CONFIG_HOME="$work/$run/config" XDG_DATA_HOME="$work/$run/data" \
    PATH="$work/bin:$PATH" env -u LOCALAPPDATA "$driver" "$work/records.json"
}

# The browser's windows and tab groups as the extension's own worker sees
# them, over the DevTools protocol (a minimal WebSocket client).
browser_state() {
  python3 - "$devtools_port" "$extension_id" "$base" <<'EOF'
import base64, json, os, socket, struct, sys, time, urllib.request
port, extension, base = sys.argv[1], sys.argv[2], sys.argv[3]

def targets():
    return json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10))

def worker():
    for _ in range(100):
        for t in targets():
            if t.get("type") == "service_worker" and t["url"].startswith(f"chrome-extension://{extension}/"):
                return t["webSocketDebuggerUrl"]
        # A tab event wakes the worker.
        urllib.request.urlopen(urllib.request.Request(
            f"http://127.0.0.1:{port}/json/new?about:blank", method="PUT"), timeout=10).read()
        time.sleep(0.3)
    sys.exit("the extension's worker did not show up")

url = worker()
hostport, path = url[len("ws://"):].split("/", 1)
host, p = hostport.rsplit(":", 1)
s = socket.create_connection((host, int(p)), timeout=20)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
buf = b""
while b"\r\n\r\n" not in buf:
    buf += s.recv(4096)
head, buf = buf.split(b"\r\n\r\n", 1)
assert b" 101 " in head.split(b"\r\n")[0], head

def send(obj):
    data = json.dumps(obj).encode()
    mask = os.urandom(4)
    n = len(data)
    header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

def receive():
    global buf
    def need(k):
        global buf
        while len(buf) < k:
            chunk = s.recv(65536)
            if not chunk:
                raise EOFError
            buf += chunk
    message = b""
    while True:
        need(2)
        b0, n = buf[0], buf[1] & 0x7F
        offset = 2
        if n == 126:
            need(4); n = struct.unpack(">H", buf[2:4])[0]; offset = 4
        elif n == 127:
            need(10); n = struct.unpack(">Q", buf[2:10])[0]; offset = 10
        need(offset + n)
        message += buf[offset:offset + n]
        buf = buf[offset + n:]
        if b0 & 0x80:
            return json.loads(message)

expression = """(async () => {
  const windows = await chrome.windows.getAll({ populate: true });
  const groups = await chrome.tabGroups.query({});
  return JSON.stringify({ windows, groups });
})()"""
send({"id": 1, "method": "Runtime.evaluate",
      "params": {"expression": expression, "awaitPromise": True, "returnByValue": True}})
while True:
    reply = receive()
    if reply.get("id") == 1:
        break
state = json.loads(reply["result"]["result"]["value"])
groups = {g["id"]: g for g in state["groups"]}
out = []
for window in sorted(state["windows"], key=lambda w: w["id"]):
    tabs = []
    for tab in sorted(window["tabs"], key=lambda t: t["index"]):
        u = tab.get("url") or tab.get("pendingUrl") or ""
        if not u.startswith(base):
            continue
        name = u[len(base) + 1:].removesuffix(".html")
        g = groups.get(tab.get("groupId", -1))
        tabs.append([name, tab["pinned"], [g["title"], g["color"]] if g else None])
    restore_page = any(f"chrome-extension://{extension}/restore.html" in (t.get("url") or t.get("pendingUrl") or "")
                       for t in window["tabs"])
    if restore_page:
        tabs.append(["restore page", False, None])
    if tabs and tabs != [["open", False, None]]:
        out.append(tabs)
print(json.dumps(out))
EOF
}

# The command itself on what the scan finds of this browser (its History and
# session files; no source gives window facts yet, so one window): the pages
# come back in one new window of the profile, nothing is closed, and nothing
# is said on standard error (no pin or group to lose; with the extension, it
# took the plan and reported).
count_pages() {
  python3 - "$devtools_port" "$base" <<'EOF'
import json, sys, urllib.request
port, base = sys.argv[1], sys.argv[2]
pages = [t for t in json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10))
         if t.get("type") == "page" and t["url"].startswith(base)]
print(len(pages))
EOF
}
apply_as_it_was() {
  local run="$1"
  tabfinch_env() {
    HOME="$work/$run/home" XDG_CONFIG_HOME="$work/$run/config" XDG_DATA_HOME="$work/$run/data" \
      TABFINCH_ARCHIVE_PATH="$work/$run/archive.sqlite" PATH="$work/bin:$PATH" env -u LOCALAPPDATA "$@"
  }
  # The browser writes its History and session files a little later.
  local deadline=$((SECONDS + 90))
  until [ "$(tabfinch_env "$exe" scan --format json --hours 1 --profile Default 2>/dev/null |
    python3 -c 'import json, sys; print(sum(1 for r in json.load(sys.stdin) if r["url"].startswith(sys.argv[1])))' "$base")" -ge 5 ]; do
    [ $SECONDS -lt $deadline ] || fail "the scan did not find the pages: $(tabfinch_env "$exe" scan --hours 1 2>&1)"
    sleep 2
  done
  local before
  before="$(count_pages)"
  local apply_out
  apply_out="$(tabfinch_env "$exe" apply --yes --as-it-was --hours 1 --profile Default 2>"$work/$run/apply.err")" ||
    fail "apply --as-it-was failed: $(cat "$work/$run/apply.err")"
  echo "apply --as-it-was ($run): $apply_out"
  [ ! -s "$work/$run/apply.err" ] || fail "apply --as-it-was said: $(cat "$work/$run/apply.err")"
  local opened
  opened="$(sed -n 's/^Opened \([0-9]*\) tabs\{0,1\} in [0-9]* new windows\{0,1\} of 1 profile; nothing open was closed or duplicated\.$/\1/p' <<<"$apply_out")"
  [ -n "$opened" ] && [ "$opened" -ge 5 ] || fail "unexpected output of apply --as-it-was: $apply_out"
  deadline=$((SECONDS + 30))
  until [ "$(count_pages)" -ge $((before + opened)) ]; do
    [ $SECONDS -lt $deadline ] || fail "apply --as-it-was opened $(($(count_pages) - before)) of $opened pages"
    sleep 1
  done
  echo "ok: apply --as-it-was ($run) opened $opened pages in a new window; the $before pages open before stayed"
}

# ---------------------------------------------------------------- with the extension
mkdir -p "$work/with/config/chromium"
"$root/extension/native-host/register-native-host.sh" --exe "$exe" --user-data-dir "$work/with/config/chromium" >/dev/null
start_browser with --disable-features=DisableLoadExtensionCommandLineSwitch --load-extension="$root/extension"
prefs="$work/with/config/chromium/Default/Preferences"
deadline=$((SECONDS + 60))
until [ -f "$prefs" ] && grep -q "$extension_id" "$prefs"; do
  [ $SECONDS -lt $deadline ] || fail "the extension did not appear in the profile's preferences"
  sleep 0.5
done
echo "the profile's preferences list the extension:"
python3 -c '
import json, sys
prefs = json.load(open(sys.argv[1]))
entry = prefs["extensions"]["settings"][sys.argv[2]]
print("  ", {k: entry[k] for k in entry if k in ("state", "disable_reasons", "location", "path")})
' "$prefs" "$extension_id"

started=$(date +%s%N)
outcome="$(run_driver with)" || fail "the restore failed: $outcome"
echo "restore with the extension, $(( ($(date +%s%N) - started) / 1000000 )) ms to the extension's report: $outcome"
python3 -c '
import json, sys
o = json.loads(sys.argv[1])
assert o["extensionWindows"] == 2 and o["windows"] == 2 and o["tabs"] == 5, o
assert o["openAlready"] == 1 and o["pinsNotRestored"] == 0 and o["groupsNotRestored"] == 0, o
assert o["failedTabs"] == 0 and o["failedPins"] == 0 and o["failedGroups"] == 0, o
assert o["fallbackWindows"] == 0 and o["unreportedWindows"] == 0, o
' "$outcome" || fail "unexpected outcome with the extension: $outcome"

# The windows of one source in the order of their ids, tabs in their old
# order.
expected='[[["alpha", true, null], ["beta", false, ["Work", "blue"]], ["gamma", false, ["Work", "blue"]]], [["delta", false, null], ["epsilon", false, null]]]'
deadline=$((SECONDS + 30))
until state="$(browser_state)" && [ "$state" = "$expected" ]; do
  [ $SECONDS -lt $deadline ] || fail "the browser's windows after the restore: $state, expected $expected"
  sleep 1
done
echo "the browser shows the two windows in order with the pin and the group: $state"
leftover="$(find "$work/with/data/Tabfinch/restore-plans" -type f 2>/dev/null | wc -l)"
[ "$leftover" = 0 ] || fail "files of the plan were left behind: $(ls "$work/with/data/Tabfinch/restore-plans")"
apply_as_it_was with
leftover="$(find "$work/with/data/Tabfinch/restore-plans" -type f 2>/dev/null | wc -l)"
[ "$leftover" = 0 ] || fail "files of the command's plan were left behind"
end_processes "$browser_pid"

# ---------------------------------------------------------------- without it
start_browser without
started=$(date +%s%N)
outcome="$(run_driver without)" || fail "the restore failed: $outcome"
echo "restore without the extension, $(( ($(date +%s%N) - started) / 1000000 )) ms: $outcome"
python3 -c '
import json, sys
o = json.loads(sys.argv[1])
assert o["extensionWindows"] == 0 and o["windows"] == 2 and o["tabs"] == 5, o
assert o["pinsNotRestored"] == 1 and o["groupsNotRestored"] == 1, o
' "$outcome" || fail "unexpected outcome without the extension: $outcome"
# No extension to ask: the pages, by window, from the DevTools list.
deadline=$((SECONDS + 30))
until python3 - "$devtools_port" "$base" <<'EOF'
import json, sys, urllib.request
port, base = sys.argv[1], sys.argv[2]
pages = [t["url"] for t in json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10))
         if t.get("type") == "page"]
names = sorted(u[len(base) + 1:].removesuffix(".html") for u in pages if u.startswith(base))
sys.exit(0 if names == ["alpha", "beta", "delta", "epsilon", "gamma", "open"] else 1)
EOF
do
  [ $SECONDS -lt $deadline ] || fail "the pages did not all open by the command line"
  sleep 1
done
echo "without the extension the windows came back by the command line; 1 pin and 1 group were said to be not restored"

apply_as_it_was without
