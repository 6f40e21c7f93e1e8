#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (ctest).
set -euo pipefail
cd "$(dirname "$0")/.."
# The browser group: the real-browser tests run as part of the suite.
scripts/install-deps.sh browser
cmake --preset default
cmake --build --preset default
ctest --preset default "$@"
