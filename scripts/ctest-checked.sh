#!/usr/bin/env bash
# Runs ctest with the given arguments; when skips are not allowed, a skipped
# test fails the run as a failed one does. CI's machine has everything a test
# asks for (root, Xvfb, chromium, Wine), so a skip there is a check that did
# not run. Skips are refused with TABFINCH_NO_SKIPS=1 (.ci/run sets it) or
# CI=true; elsewhere a machine without chromium may skip what needs it.
#
# TABFINCH_ALLOWED_SKIPS holds reasons, one per line, that a skipped test may
# print and still pass the check: for builds in which a test cannot work at
# all (address-space limits under the sanitizers).
#
#   scripts/ctest-checked.sh --preset default [more ctest options]
set -euo pipefail
strict=0
if [ "${TABFINCH_NO_SKIPS:-}" = 1 ] || [ "${CI:-}" = true ]; then
  strict=1
fi
results=$(mktemp --suffix=.xml)
trap 'rm -f "$results"' EXIT
status=0
ctest --output-junit "$results" "$@" || status=$?
if [ "$strict" = 1 ]; then
  python3 - "$results" <<'EOF' || status=1
import os
import sys
import xml.etree.ElementTree as ElementTree

allowed = [line for line in os.environ.get("TABFINCH_ALLOWED_SKIPS", "").splitlines() if line.strip()]
try:
    root = ElementTree.parse(sys.argv[1]).getroot()
except (OSError, ElementTree.ParseError) as error:
    sys.exit(f"ctest left no results to look at ({error})")
skipped = []
for case in root.iter("testcase"):
    if case.find("skipped") is None and case.get("status") != "notrun":
        continue
    output = case.findtext("system-out") or ""
    if not any(reason in output for reason in allowed):
        skipped.append(case.get("name"))
if skipped:
    print(f"{len(skipped)} tests were skipped, and skips are not allowed here:", file=sys.stderr)
    for name in skipped:
        print(f"  {name}", file=sys.stderr)
    sys.exit(1)
EOF
fi
exit "$status"
