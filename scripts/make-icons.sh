#!/usr/bin/env bash
# Makes the window icon (assets/tabfinch.ico, 16 to 256 px) and the header
# logo (assets/tabfinch-64.png) from assets/tabfinch.svg. The outputs are
# checked in, so builds do not need these tools.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=(16 20 24 32 40 48 64 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" assets/tabfinch.svg -o "$work/$size.png"
done
# 256 px stored as PNG inside the icon, smaller sizes as bitmaps.
icotool -c -o assets/tabfinch.ico -r "$work/256.png" $(for s in "${sizes[@]:0:7}"; do echo "$work/$s.png"; done)
cp "$work/64.png" assets/tabfinch-64.png
