#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds
# (default 30) on its seed corpus in fuzz/corpus/<name>/. New inputs go to a
# scratch folder, so the checked-in corpus stays as it is.
set -euo pipefail
seconds="${1:-30}"
only="${2:-}"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"; name="${name#fuzz_}"
  if [ -n "$only" ] && [ "$only" != "$name" ]; then continue; fi
  mkdir -p "$scratch/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  echo "== fuzz_$name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$scratch/" "$scratch/$name" "${seeds[@]}" 2>"$scratch/$name.log"; then
    tail -n 60 "$scratch/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" || true
  fi
done
exit $status
