#!/usr/bin/env bash
# run_counted (scripts/wine-prefix.sh) passes a Windows test run only on a
# zero exit status and a closing line with at least one test passed and none
# failed: a run that executed nothing, crashed or printed nothing fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/wine-prefix.sh
# No Wine server of anyone's is touched here.
wineserver() { :; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
expect() {  # wanted-status description command...
  local wanted=$1 name=$2 got=0
  shift 2
  run_counted "$out/output.txt" 30 "$@" >/dev/null 2>&1 || got=$?
  if { [ "$wanted" = pass ] && [ "$got" -eq 0 ]; } || { [ "$wanted" = fail ] && [ "$got" -ne 0 ]; }; then
    echo "ok   $name"
  else
    echo "FAIL $name (status $got)"
    failed=1
  fi
}
expect pass "tests passed" printf '3 passed, 0 failed\n'
expect pass "tests passed and some skipped" printf 'ok a\n12 passed, 0 failed, 1 skipped\n'
expect fail "nothing run" printf '0 passed, 0 failed\n'
expect fail "a test failed" printf '3 passed, 1 failed\n'
expect fail "no closing line" printf 'ok a\n'
expect fail "a crash after the closing line" sh -c 'echo "3 passed, 0 failed"; exit 3'
exit $failed
