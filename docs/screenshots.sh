#!/usr/bin/env bash
# screenshots.sh - kestro --vcd's dump of one exchange as its viewers show it, with nothing clicked:
# docs/gtkwave.png from the save file kestro writes beside the dump, docs/pulseview.png (a slow
# device, so that its waits show) with the Kestro decoder set up by docs/kestro.pvs. Installs what it
# needs where it is missing (Debian's gtkwave, pulseview, xvfb and imagemagick; through sudo when not
# root), and needs build/release (./try).
set -euo pipefail
cd "$(dirname "$0")/.."
missing=()
for p in gtkwave pulseview xvfb imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
work=$(mktemp -d)
xvfb=
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
build/release/kestro --vcd "$work/bus.vcd" 41 05 >/dev/null
Xvfb :42 -screen 0 1400x900x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=:42 timeout 10 gtkwave "$work/bus.gtkw" >/dev/null 2>&1 &
sleep 6 # GTKWave has drawn its window by then
DISPLAY=:42 import -window root -crop 1400x470+0+0 docs/gtkwave.png
build/release/kestro --vcd "$work/slow.vcd" --scenario slow:60 41 05 >/dev/null
DISPLAY=:42 SIGROKDECODE_DIR=decoders timeout 20 pulseview -c -i "$work/slow.vcd" -I vcd -s docs/kestro.pvs \
    >/dev/null 2>&1 &
sleep 12 # PulseView has loaded the dump and run the decoder by then
DISPLAY=:42 import -window root -crop 1000x720+0+0 docs/pulseview.png
echo "wrote docs/gtkwave.png and docs/pulseview.png"
