#!/usr/bin/env bash
# Messages per second through one native host process over a pipe: COUNT
# snapshots of TABS tabs (default 1000 x 50) into a fresh archive.
set -euo pipefail
count="${1:-1000}"
tabs="${2:-50}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
cmake --build --preset release --target tabfinch gen_native_host_messages >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/release/bench/gen_native_host_messages "$count" "$tabs" > "$work/messages"
start=$(date +%s.%N)
cat "$work/messages" | TABFINCH_ARCHIVE_PATH="$work/archive.sqlite" build/release/tabfinch native-host > "$work/replies"
end=$(date +%s.%N)
ok=$(grep -ao '"status":"ok","tabs":'"$tabs" "$work/replies" | wc -l)
stored=$(sqlite3 "$work/archive.sqlite" 'SELECT count(*) FROM snapshots')
if [ "$ok" != "$count" ] || [ "$stored" != "$count" ]; then
  echo "expected $count stored snapshots, got $ok ok replies and $stored rows" >&2
  exit 1
fi
python3 - "$start" "$end" "$count" "$tabs" <<'PY'
import sys
start, end, count, tabs = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
seconds = end - start
print(f"{count} snapshots of {tabs} tabs in {seconds:.2f} s: {count / seconds:.0f} snapshots/s, {seconds / count * 1000:.2f} ms per snapshot")
PY
