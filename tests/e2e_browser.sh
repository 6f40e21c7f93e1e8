# Sourced by the end-to-end tests with a real browser, after they set $root:
# skip and fail, the browser ($browser) installed if it can be, Xvfb and
# python3 checked, and a temporary folder ($work) that goes at exit together
# with every process group listed in $pids; serve_site_and_display.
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
  # Each helper runs in its own process group; the group we started ends.
  end_processes "${pids[@]}"
  if [ "${KEEP_E2E:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Serves $work/site on a free port of 127.0.0.1 ($port) and starts a virtual
# display, whose number Xvfb writes to $work/display; both are ended at exit.
serve_site_and_display() {
  setsid python3 - "$work/site" "$work/port" >"$work/server.log" 2>&1 <<'PY' &
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_port))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
  pids+=($!)
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 1 300); do
    [ -s "$work/port" ] && [ -s "$work/display" ] && break
    # An Xvfb that has ended will write no display number.
    [ -s "$work/display" ] || kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  [ -s "$work/port" ] || fail "the web server did not start: $(cat "$work/server.log")"
  port="$(cat "$work/port")"
}
