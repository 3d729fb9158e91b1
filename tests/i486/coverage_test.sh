#!/usr/bin/env bash
# coverage_test.sh HOST OBJDUMP DLL - every instruction of Kestro.dll's .text runs on qemu's 486 in the
# fixed cases (qemu -d in_asm logs each one it translates), or stands in not_run.txt with its reason.
set -u
source "$(dirname "$0")/qemu.sh" "$1"
objdump=$2 dll=$3
here=$(dirname "$0")
on486 -d in_asm -D "$work/log" -- product "$dll"
check "the fixed cases pass" test $? = 0
base=$(sed -nE 's/^mapped .* at 0x([0-9a-f]+),.*/\1/p' "$work/out")
python3 "$here/not_run.py" "$objdump" "$dll" "$base" "$work/log" >"$work/not_run" || check "not_run.py ran" false
listed=$(grep -v '^#' "$here/not_run.txt" | sed 's/ *#.*//')
check "what did not run is what not_run.txt lists (< listed, > not run)" diff <(echo "$listed") "$work/not_run"
echo "$(grep -c '^0x' "$work/log") instructions translated, $(wc -l <"$work/not_run") not run"
# The comparison fails where paths did not run: one quick exchange leaves every failure path out.
on486 -d in_asm -D "$work/one" -- --plant result product "$dll"
python3 "$here/not_run.py" "$objdump" "$dll" "$base" "$work/one" >"$work/not_run_one"
check "one exchange alone leaves a failure path unlisted: $(grep -c 'transferPh+' "$work/not_run_one") lines of transfer" \
    bash -c '! diff -q <(echo "$1") "$2" >/dev/null && grep -q "__Z8transferPh+" "$2"' _ "$listed" "$work/not_run_one"
verdict
