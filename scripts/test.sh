#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (ctest); with
# TABFINCH_NO_SKIPS=1 or CI=true a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# The browser group: the real-browser tests run as part of the suite.
scripts/install-deps.sh browser
cmake --preset default
cmake --build --preset default
scripts/ctest-checked.sh --preset default "$@"
