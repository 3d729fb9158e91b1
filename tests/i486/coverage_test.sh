#!/usr/bin/env bash
# coverage_test.sh HOST OBJDUMP DLL [RECORDER] - every instruction of Kestro.dll's .text runs on qemu's
# 486 in the fixed cases (qemu -d in_asm logs each one it translates), or stands in not_run.txt with its
# reason; so for the recorder over recorder_runs.sh's runs, against recorder_not_run.lines (the exact
# set, generated) and recorder_not_run.txt (each function's count and reason). KESTRO_BLESS=1
# rewrites both recorder lists from this run, keeping each function's reason.
set -u
source "$(dirname "$0")/qemu.sh" "$1"
objdump=$2 dll=$3 recorder=${4:-}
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
[[ -z $recorder ]] && verdict
declare -A log_of
source "$here/recorder_runs.sh"
base=$(sed -nE 's/^mapped .* at 0x([0-9a-f]+),.*/\1/p' "$work/out")
python3 "$here/not_run.py" "$objdump" "$recorder" "$base" "$work"/rec.* >"$work/rec_not_run" || check "not_run.py ran" false
if [[ -n ${KESTRO_BLESS:-} ]]; then
    cp "$work/rec_not_run" "$here/recorder_not_run.lines"
    python3 "$here/not_run_by_function.py" "$work/rec_not_run" "$here/recorder_not_run.txt" --bless
    echo "blessed recorder_not_run.lines and the counts of recorder_not_run.txt: read the diff, give each new function its reason"
fi
check "recorder: what did not run is what recorder_not_run.lines holds (< listed, > not run)" \
    diff "$here/recorder_not_run.lines" "$work/rec_not_run"
check "recorder: each function's count and reason as recorder_not_run.txt gives them" \
    python3 "$here/not_run_by_function.py" "$work/rec_not_run" "$here/recorder_not_run.txt"
echo "recorder: $runs runs, $(cat "$work"/rec.* | grep -c '^0x') instructions translated, $(wc -l <"$work/rec_not_run") lines not run"
# Both comparisons fail where a path did not run: without the hand-written script, the notice
# that names a file no recording is left out.
python3 "$here/not_run.py" "$objdump" "$recorder" "$base" $(ls "$work"/rec.* | grep -vx "${log_of[a hand-written script]}") \
    >"$work/rec_dropped"
check "recorder: a run dropped leaves instructions unlisted: $(diff "$here/recorder_not_run.lines" "$work/rec_dropped" | grep -c '^>') of them" \
    bash -c '! diff -q "$1" "$2" >/dev/null && ! python3 "$3" "$2" "$4" >/dev/null' _ "$here/recorder_not_run.lines" \
    "$work/rec_dropped" "$here/not_run_by_function.py" "$here/recorder_not_run.txt"
verdict
