#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (ctest).
set -euo pipefail
cd "$(dirname "$0")/.."
# The browser group: the real-browser tests run as part of the suite; the
# installer group: the Windows installer script is compiled as a test.
scripts/install-deps.sh browser installer
cmake --preset default
cmake --build --preset default
ctest --preset default "$@"
