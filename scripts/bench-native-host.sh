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
# Wall and CPU time (user + system) of the host, read by its parent.
read -r seconds cpu < <(python3 - "$work" <<'PY'
import os, resource, subprocess, sys, time
work = sys.argv[1]
env = dict(os.environ, TABFINCH_ARCHIVE_PATH=os.path.join(work, "archive.sqlite"))
with open(os.path.join(work, "messages"), "rb") as messages, open(os.path.join(work, "replies"), "wb") as replies:
    cat = subprocess.Popen(["cat"], stdin=messages, stdout=subprocess.PIPE)
    start = time.monotonic()
    host = subprocess.run(["build/release/tabfinch", "native-host"], stdin=cat.stdout, stdout=replies, env=env)
    elapsed = time.monotonic() - start
    cat.wait()
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(elapsed, usage.ru_utime + usage.ru_stime)
PY
)
ok=$(grep -ao '"status":"ok","tabs":'"$tabs" "$work/replies" | wc -l)
stored=$(sqlite3 "$work/archive.sqlite" 'SELECT count(*) FROM snapshots')
if [ "$ok" != "$count" ] || [ "$stored" != "$count" ]; then
  echo "expected $count stored snapshots, got $ok ok replies and $stored rows" >&2
  exit 1
fi
python3 - "$seconds" "$cpu" "$count" "$tabs" <<'PY'
import sys
seconds, cpu, count, tabs = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f"{count} snapshots of {tabs} tabs in {seconds:.2f} s: {count / seconds:.0f} snapshots/s, "
      f"{seconds / count * 1000:.2f} ms per snapshot ({cpu / count * 1000:.2f} ms CPU per snapshot)")
PY
