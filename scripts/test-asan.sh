#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test; with TABFINCH_NO_SKIPS=1 or CI=true a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh browser
cmake --preset asan
cmake --build --preset asan
# The sanitizers' shadow memory defeats address-space limits: the tests that
# need them skip here and run in the default build.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  TABFINCH_ALLOWED_SKIPS="address-space limits do not work under sanitizers" \
  scripts/ctest-checked.sh --preset asan "$@"
