#!/usr/bin/env bash
# Builds the program when needed and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
if [ ! -f "$root/build/release/build.ninja" ]; then
  (cd "$root" && cmake --preset release) >&2
fi
cmake --build "$root/build/release" --target tabfinch >&2
exec "$root/build/release/tabfinch" "$@"
