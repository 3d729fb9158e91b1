#!/usr/bin/env bash
# decoder_bench.sh KESTRO SOURCE [CALLS...] - figures, not a test: the kestro decoder's peak memory
# against sigrok-cli reading the same dump alone (-O null), for quick echoes of 41 05 (20,000 and
# 200,000 calls unless CALLS are given), and the failing calls' dump of runs ten times apart in
# length: what sigrok-cli reads of it (its last time stamp, a sample a unit) and how long it takes.
# Needs /usr/bin/time (Debian's time). A 200,000-call dump is some 290 MB and takes minutes.
set -u
kestro=$1
export SIGROKDECODE_DIR=$2/decoders
shift 2
sizes=("$@")
((${#sizes[@]})) || sizes=(20000 200000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak() { # the peak resident set of a command, in MB; its status is kept in $work/status
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time"
    echo $? >"$work/status"
    awk '/Maximum resident set size/ { printf "%.1f", $NF / 1024 }' "$work/time"
}

echo "calls    dump MB  sigrok-cli -O null MB  decoder MB  ratio  decoder exit"
for calls in "${sizes[@]}"; do
    nice "$kestro" --vcd "$work/bus.vcd" --repeat "$calls" 41 05 >/dev/null 2>&1
    size=$(awk -v b="$(stat -c %s "$work/bus.vcd")" 'BEGIN { printf "%.0f", b / 1048576 }')
    alone=$(peak sigrok-cli -i "$work/bus.vcd" -O null)
    decoder=$(peak sigrok-cli -i "$work/bus.vcd" -P kestro -A kestro=exchange)
    printf '%-8s %7s  %21s  %10s  %5s  %s\n' "$calls" "$size" "$alone" "$decoder" \
        "$(awk -v a="$alone" -v d="$decoder" 'BEGIN { printf "%.2f", d / a }')" "$(cat "$work/status")"
    rm -f "$work/bus.vcd"
done

# The same two failing calls, and the one before each, kept from runs of 2,500 and 25,000 calls.
echo
echo "calls   kept dump's last time stamp  decoding s   whole run's last time stamp"
printf '* -> echo, echo, bad-checksum, echo, echo, echo, stall-reply:2, echo\n' >"$work/two.device"
for calls in 2500 25000; do
    nice "$kestro" --device "$work/two.device" --repeat "$calls" --before 1 --vcd "$work/whole.vcd" \
        --failed-vcd "$work/kept.vcd" 41 05 >/dev/null 2>&1
    start=$(date +%s.%N)
    sigrok-cli -i "$work/kept.vcd" -P kestro -A kestro=exchange >/dev/null 2>&1
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    printf '%-7s %27s  %10s   %27s\n' "$calls" "$(grep '^#' "$work/kept.vcd" | tail -n 1 | tr -d '#')" "$took" \
        "$(grep '^#' "$work/whole.vcd" | tail -n 1 | tr -d '#')"
done
