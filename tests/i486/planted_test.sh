#!/usr/bin/env bash
# planted_test.sh HOST OBJDUMP DLL RECORDER - the 486 run refuses what a 486 lacks: a copy of each DLL
# with a cmov on its path (Kestro.dll's spin_delay, the recorder's fm_kestro) fails on qemu's 486,
# naming the cmov's place, and the same copy passes on a Pentium III, so the cmov alone failed it.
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
verdict
