#!/usr/bin/env bash
# recorder_test.sh HOST RECORDER KESTRO - the shipped 32-bit recorder on qemu's 486 over a series that
# holds every answer, plain and dated; its recording, replayed by kestro at the same instant, must
# give the results and each wait's status reads that the host's device gave, call for call.
set -u
source "$(dirname "$0")/qemu.sh" "$1"
recorder=$2 kestro=$3
for request in "41 05" "22 05"; do
    rm -f "$work/recording"
    KESTRO_RECORD=$work/recording on486 -- recorder "$recorder" $request
    status=$?
    grep -E '^(mapped|FAILED)' "$work/out"
    check "$request: every call keeps every rule on a 486" test $status = 0
    check "$request: the recorder says nothing" test ! -s "$work/err"
    grep '^call ' "$work/out" >"$work/device"
    TZ=UTC "$(dirname "$0")/../harness/fixed_clock.sh" "$kestro" --json --repeat 17 --device "$work/recording" $request \
        >"$work/json" 2>/dev/null
    sed -nE 's/.*"call":([0-9]+),.*"result":(-?[0-9]+),.*"waits":\[([0-9,]*)\].*/call \1 result \2 waits \3/p' \
        "$work/json" >"$work/replayed"
    check "$request: 17 calls recorded and replayed" test "$(wc -l <"$work/replayed")" = 17
    check "$request: the replay gives each call's result and waits (< device, > replay)" \
        diff "$work/device" "$work/replayed"
done
verdict
