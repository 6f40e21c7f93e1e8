# Sourced by the end-to-end tests with a real browser, after they set $root:
# skip and fail, the browser ($browser) installed if it can be, Xvfb and
# python3 checked, and a temporary folder ($work) that goes at exit together
# with every process group listed in $pids.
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
