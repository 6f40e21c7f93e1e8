#!/usr/bin/env bash
# Whole-process benchmark of a ten-year scan to a JSON file, beside the sqlite3
# shell running the same visits query, on a generated History database of
# 1,000,000 visits over 200,000 addresses; then the scan's stage timings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 >/dev/null
data="$root/bench-data"
appdata="$data/appdata"
history="$appdata/Google/Chrome/User Data/Default/History"
if [ ! -f "$history" ]; then
  mkdir -p "$(dirname "$history")"
  build/release/bench/gen_history "$history" 1000000 200000
fi
now=$(( ($(date +%s) + 11644473600) * 1000000 ))
threshold=$(( now - 87600 * 3600 * 1000000 ))
query="SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), v.visit_time, v.id FROM visits AS v JOIN urls AS u ON u.id = v.url WHERE v.visit_time >= $threshold ORDER BY v.visit_time DESC"

runs="${RUNS:-5}"
time_it() {  # prints "wall_seconds peak_kb" of one run
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$@" >/dev/null
  cat "$data/time.txt"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: > "$data/tabfinch.txt"; : > "$data/sqlite3.txt"
for _ in $(seq "$runs"); do
  LOCALAPPDATA="$appdata" time_it build/release/tabfinch scan --hours 87600 --format json --output "$data/out.json" >> "$data/tabfinch.txt"
  time_it sqlite3 "$history" "$query" >> "$data/sqlite3.txt"
done
t_wall=$(cut -d' ' -f1 "$data/tabfinch.txt" | median)
t_mem=$(cut -d' ' -f2 "$data/tabfinch.txt" | median)
s_wall=$(cut -d' ' -f1 "$data/sqlite3.txt" | median)
echo "tabfinch scan: median wall ${t_wall} s, peak memory $((t_mem / 1024)) MB"
echo "sqlite3 query: median wall ${s_wall} s"
awk -v t="$t_wall" -v s="$s_wall" 'BEGIN { printf "ratio tabfinch/sqlite3: %.2f\n", t / s }'
BENCH_HISTORY="$history" build/release/bench/bench_scan
