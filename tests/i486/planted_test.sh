#!/usr/bin/env bash
# planted_test.sh HOST OBJDUMP DLL RECORDER - the 486 run refuses what a 486 lacks: a copy of each DLL
# with a cmov on its path (Kestro.dll's spin_delay, the recorder's fm_kestro) fails on qemu's 486,
# naming the cmov's place, and the same copy passes on a Pentium III, so the cmov alone failed it.
# Then each of the host's checks fails on the slip it exists to refuse, planted in what a call left.
set -u
source "$(dirname "$0")/qemu.sh" "$1"
objdump=$2 dll=$3 recorder=$4
here=$(dirname "$0")
for kind in product recorder; do
    if [[ $kind == product ]]; then original=$dll symbol=__Z10spin_delayj; else original=$recorder symbol=_fm_kestro@4; fi
    planted=$work/$kind.dll
    rva=$(python3 "$here/plant_cmov.py" "$objdump" "$original" "$symbol" "$planted") || { check "$kind: planted" false; continue; }
    echo "$kind: cmov planted at RVA $rva"
    arguments=(product "$planted")
    [[ $kind == recorder ]] && arguments=(recorder "$planted" 41 05)
    KESTRO_RECORD=$work/recording on486 -- "${arguments[@]}"
    status=$?
    grep FAILED "$work/out"
    check "$kind: the planted copy fails on a 486" test $status != 0
    check "$kind: naming the cmov's place" grep -q "SIGILL.* RVA $rva .*bytes 0f 44 c0" "$work/out"
    KESTRO_RECORD=$work/recording qemu-i386 -cpu pentium3 "$host" "${arguments[@]}" >"$work/out" 2>&1
    status=$?
    grep FAILED "$work/out"
    check "$kind: the planted copy passes on a Pentium III, which has cmov" test $status = 0
done
while IFS='|' read -r kind said; do
    on486 -- --plant "$kind" product "$dll"
    status=$?
    check "a planted $kind slip fails the host" test $status = 1
    check "a planted $kind slip is named: $said" grep -qF "$said" "$work/out"
done <<'SLIPS'
result|result 1, where its answer gives 0
buffer|: buffer[3]
guard|a guard byte changed at buffer[256]
frame|the device saw the request frame 01 01 40 05 48
waits|the waits' status reads were 3 2
stray|it touched a port other than the data and status ports
unready|a byte written with no status read showing the device ready for it
SLIPS
verdict
