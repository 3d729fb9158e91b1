#!/usr/bin/env bash
# screenshots.sh - docs/gtkwave.png: kestro --vcd's dump of one exchange, opened in GTKWave from the
# save file kestro writes beside it, with nothing clicked. Needs gtkwave, xvfb and imagemagick
# (apt-get install gtkwave xvfb imagemagick) and build/release (./try).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
build/release/kestro --vcd "$work/bus.vcd" 41 05 >/dev/null
Xvfb :42 -screen 0 1400x480x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=:42 timeout 10 gtkwave "$work/bus.gtkw" >/dev/null 2>&1 &
sleep 6 # GTKWave has drawn its window by then
DISPLAY=:42 import -window root -crop 1400x470+0+0 docs/gtkwave.png
echo "wrote docs/gtkwave.png"
