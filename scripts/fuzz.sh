#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds
# (default 30) on its seed corpus in fuzz/corpus/<name>/. New inputs go to a
# scratch folder, so the checked-in corpus stays as it is.
#   scripts/fuzz.sh [--preset fuzz|asan] [SECONDS] [NAME]
# The fuzz preset is optimised, for long runs; the asan preset's build (the
# sanitizer tests' own, also instrumented for the fuzzer) spares CI a second
# build of every library for its short runs.
set -euo pipefail
preset=fuzz
if [ "${1:-}" = "--preset" ]; then
  preset="${2:?--preset needs fuzz or asan}"
  shift 2
fi
case "$preset" in
  fuzz | asan) ;;
  *) echo "Unknown preset $preset (fuzz or asan)" >&2; exit 2 ;;
esac
seconds="${1:-30}"
only="${2:-}"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --target fuzzers
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
found=0
for target in "build/$preset"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"; name="${name#fuzz_}"
  if [ -n "$only" ] && [ "$only" != "$name" ]; then continue; fi
  found=$((found + 1))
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
if [ "$found" -eq 0 ]; then
  echo "No fuzz target ran (build/$preset/fuzz${only:+, $only})" >&2
  exit 1
fi
exit $status
