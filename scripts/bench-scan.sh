#!/usr/bin/env bash
# Whole-process benchmarks of a ten-year scan to a JSON file, each beside the
# sqlite3 shell running the same visits query on the same databases one after
# the other:
#   single  one profile of 1,000,000 visits over 200,000 addresses;
#   four    four profiles (Default, Profile 1 to 3, named in a Local State) of
#           250,000 visits over 50,000 addresses each.
# The two commands take turns, RUNS (5) times each; medians of the wall times,
# of the ratios pair by pair and of the scan's peak memory. CPUS (e.g. 0,1)
# pins both to those processors, as on a 2-core machine. Then the scan's stage
# timings on the single profile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 >/dev/null
data="$root/bench-data"
appdata="$data/appdata"
appdata4="$data/appdata4"
history="$appdata/Google/Chrome/User Data/Default/History"
if [ ! -f "$history" ]; then
  mkdir -p "$(dirname "$history")"
  build/release/bench/gen_history "$history" 1000000 200000
fi
user_data4="$appdata4/Google/Chrome/User Data"
profiles4=("Default" "Profile 1" "Profile 2" "Profile 3")
for i in 0 1 2 3; do
  file="$user_data4/${profiles4[$i]}/History"
  if [ ! -f "$file" ]; then
    mkdir -p "$(dirname "$file")"
    # Another seed for each: other pages on the same kind of sites.
    build/release/bench/gen_history "$file" 250000 50000 0 $((i + 1))
  fi
done
dbs4=()
for p in "${profiles4[@]}"; do dbs4+=("$user_data4/$p/History"); done
cat > "$user_data4/Local State" <<'JSON'
{"profile": {"info_cache": {"Default": {"name": "Person 1"}, "Profile 1": {"name": "Work"},
  "Profile 2": {"name": "Shopping"}, "Profile 3": {"name": "Travel"}}}}
JSON
now=$(( ($(date +%s) + 11644473600) * 1000000 ))
threshold=$(( now - 87600 * 3600 * 1000000 ))
query="SELECT u.url, COALESCE(NULLIF(u.title, ''), u.url), v.visit_time, v.id FROM visits AS v JOIN urls AS u ON u.id = v.url WHERE v.visit_time >= $threshold ORDER BY v.visit_time DESC"

runs="${RUNS:-5}"
pin=()
if [ -n "${CPUS:-}" ]; then pin=(taskset -c "$CPUS"); fi
time_it() {  # prints "wall_seconds peak_kb" of one run
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "${pin[@]}" "$@" >/dev/null
  cat "$data/time.txt"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
sqlite_each() {  # the query on each database in turn, in one process tree
  for db in "$@"; do sqlite3 "$db" "$query"; done
}
export -f sqlite_each
export query

# bench NAME APPDATA DATABASE...: one row of the table.
bench() {
  local name="$1" local_appdata="$2"
  shift 2
  : > "$data/tabfinch.txt"; : > "$data/sqlite3.txt"; : > "$data/ratio.txt"
  for _ in $(seq "$runs"); do
    t=$(LOCALAPPDATA="$local_appdata" time_it build/release/tabfinch scan --hours 87600 --format json --output "$data/out.json")
    s=$(time_it bash -c 'sqlite_each "$@"' sqlite_each "$@")
    echo "$t" >> "$data/tabfinch.txt"
    echo "$s" >> "$data/sqlite3.txt"
    awk -v t="${t%% *}" -v s="${s%% *}" 'BEGIN { printf "%.4f\n", t / s }' >> "$data/ratio.txt"
  done
  local t_wall t_mem s_wall ratio
  t_wall=$(cut -d' ' -f1 "$data/tabfinch.txt" | median)
  t_mem=$(cut -d' ' -f2 "$data/tabfinch.txt" | median)
  s_wall=$(cut -d' ' -f1 "$data/sqlite3.txt" | median)
  ratio=$(median < "$data/ratio.txt")
  printf '%-22s %8s %10s %8.2f %8d\n' "$name" "$t_wall" "$s_wall" "$ratio" $((t_mem / 1024))
}
printf '%-22s %8s %10s %8s %8s\n' "medians of $runs runs" "scan s" "sqlite3 s" "ratio" "peak MB"
bench "single 1,000,000" "$appdata" "$history"
bench "four x 250,000" "$appdata4" "${dbs4[@]}"
BENCH_HISTORY="$history" "${pin[@]}" build/release/bench/bench_scan
