#!/usr/bin/env bash
# bench_test.sh KESTRO SOURCE - the technician's bench: soak runs (--repeat) with their whole
# summary, the progress line on a terminal and never in a pipe, and Ctrl-C keeping every file
# whole, read back by the script reader and the decoder.
set -u
kestro=$1
export SIGROKDECODE_DIR=$2/decoders
work=$(mktemp -d)
# A kestro left running (a soak of --repeat 0 whose test failed) ends with the test.
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"
# The run's speed is the one figure that changes from run to run.
masked() { sed -E 's/^(calls +[0-9]+) in [0-9.]+ s: [0-9.]+ calls a second/\1 in T s: R calls a second/'; }

# A rule of several answers steps through them, call by call; the last repeats.
cat >"$work/several.device" <<'DEVICE'
41 * -> echo, reply 00, stall-reply:3, bad-checksum, slow:40
default -> echo
DEVICE
sed -i 's/, slow:40$//' "$work/several.device" # slow acts before the rule is known: not for a 41 * rule
"$kestro" --device "$work/several.device" --repeat 1000 41 05 2>"$work/err" | masked >"$work/out"
status=${PIPESTATUS[0]}
rule="script $work/several.device, line 1: 41 * -> echo, reply 00, stall-reply:3, bad-checksum"
{
    echo "call 3: result 7: a reply byte did not come ($rule)"
    for k in $(seq 4 1000); do
        echo "call $k: result 8: the reply checksum byte did not come, or is wrong ($rule)"
    done
    cat <<'SUMMARY'
calls     1000 in T s: R calls a second
results   0: 2 (0.2 %) reply received, checksum agrees
          7: 1 (0.1 %) a reply byte did not come
          8: 997 (99.7 %) the reply checksum byte did not come, or is wrong
first     call 3 gave result 7, the exit status
waits     10997, by status reads:
                   2      10996  100.0 %
            time-out          1  0.0 %
slowest   5152 status reads, a time-out: call 3, receive reply byte 0
SUMMARY
} >"$work/want"
check "1000 calls step through the rule's answers (exit $status; diff < wanted, > got)" \
    diff "$work/want" "$work/out"
check "the soak's exit status is the first failing call's result" test "$status" = 7
check "nothing on stderr" test ! -s "$work/err"

# Every call gave 0: exit 0, and a slow device's waits in their buckets.
"$kestro" --scenario slow:300 --repeat 3 72 2>&1 | masked >"$work/out"
status=${PIPESTATUS[0]}
cat >"$work/want" <<'SUMMARY'
calls     3 in T s: R calls a second
results   0: 3 (100.0 %) reply received, checksum agrees
waits     63, by status reads:
                   2          3  4.8 %
             257-512         60  95.2 %
slowest   301 status reads: call 1, send L
SUMMARY
check "a slow device's soak (exit $status)" diff "$work/want" "$work/out"
check "every call gave 0: exit 0" test "$status" = 0

# A recording steps through its entries too: call k gets entry k.
"$kestro" --scenario stall-request:3 --record "$work/rec.device" 41 05 >/dev/null
"$kestro" --scenario slow:2000 --record "$work/rec.device" 41 05 >/dev/null
"$kestro" --device "$work/rec.device" --repeat 2 41 05 2>&1 | masked >"$work/out"
cat >"$work/want" <<SUMMARY
call 1: result 3: device not ready for a request byte (script $work/rec.device, recorded call 1 of 2)
calls     2 in T s: R calls a second
results   0: 1 (50.0 %) reply received, checksum agrees
          3: 1 (50.0 %) device not ready for a request byte
first     call 1 gave result 3, the exit status
waits     14, by status reads:
                   2          3  21.4 %
           1025-2048         10  71.4 %
            time-out          1  7.1 %
slowest   5152 status reads, a time-out: call 1, send the command
SUMMARY
check "a recording replays entry by entry, with its timing" diff "$work/want" "$work/out"

# The progress line: on a terminal (script(1) gives kestro one), never in a pipe or a file.
# Ten calls of 33,000 status reads, 2 to 13 us each: 0.7 s at the least, and the ticker writes
# every 0.25 s.
script -qfec "$kestro --scenario slow:3000 --repeat 10 41 2>&1 >/dev/null" /dev/null >"$work/tty" </dev/null
check "a progress line on a terminal" grep -qE $'\rcalls [0-9]+ of 10, results 0:[0-9]+, slowest wait 3001 reads' "$work/tty"
"$kestro" --scenario slow:3000 --repeat 3 41 2>"$work/err" >/dev/null
check "none where stderr is a file" test ! -s "$work/err"
script -qfec "$kestro --no-progress --scenario slow:3000 --repeat 3 41 2>&1 >/dev/null" /dev/null >"$work/tty" </dev/null
check "none with --no-progress, even on a terminal" test ! -s "$work/tty"

# Ctrl-C: the call under way ends, the files are whole, exit 130; the reader and the decoder read
# them. No clock decides when: kestro's --json lines come through a FIFO, and the signals go once
# the first calls' lines have come.
mkfifo "$work/lines.fifo" "$work/progress.fifo"
# Each file of an interrupted run: the reader and the decoder read the same whole calls, and the
# JSON lines are whole, one a call, then a summary of as many, interrupted.
files_hold() { # NAME STATUS REQUEST...: what the run of REQUEST left in $work
    local name=$1 status=$2 entries decoded
    shift 2
    entries=$(grep -c ' -> ' "$work/i.device")
    decoded=$(sigrok-cli -i "$work/i.vcd" -I vcd:compress=1000 -P kestro -A kestro 2>/dev/null | grep -c ': result 0: ')
    check "$name: exit 130 (got $status)" test "$status" = 130
    check "$name: the recording reads back, each of its $entries calls replayed" bash -c \
        '(($3 >= 1)) && "$1" --device "$2" --repeat "$3" "${@:4}" 2>&1 >/dev/null | (! grep .)' _ "$kestro" "$work/i.device" \
        "$entries" "$@"
    check "$name: the dump holds the same $entries calls (decoded $decoded)" test "$entries" = "$decoded"
    check "$name: whole JSON lines, one a call, then a summary of as many calls, interrupted" python3 -c '
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1])]
calls, summary = objects[:-1], objects[-1]["summary"]
assert [c["call"] for c in calls] == list(range(1, len(calls) + 1)) == list(range(1, int(sys.argv[2]) + 1)), calls
assert summary["interrupted"] is True and summary["calls"] == len(calls), summary
' "$work/lines" "$entries"
}
soak() { # ARGS...: kestro's soak with --json, --record and --vcd, its lines into the FIFO
    rm -f "$work/i.device" "$work/i.vcd" "$work/i.gtkw"
    "$kestro" --json --repeat 0 --record "$work/i.device" --vcd "$work/i.vcd" "$@" >"$work/lines.fifo" 2>"$work/i.err" &
}
interrupted() { # NAME SIGNAL: a soak of 0.2 s calls, interrupted once its first two calls' lines have come
    local name=$1 signal=$2 line
    soak --scenario slow:2000 41 05
    local pid=$!
    exec 3<"$work/lines.fifo"
    : >"$work/lines"
    for _ in 1 2; do read -r line <&3 && echo "$line" >>"$work/lines"; done
    kill -"$signal" $pid
    cat <&3 >>"$work/lines"
    exec 3<&-
    wait $pid
    files_hold "$name" $? 41 05
}
interrupted "SIGINT" INT
check "it says what was kept" grep -qx "kestro: interrupted after the call under way; kept the dump $work/i.vcd and the recording $work/i.device" "$work/i.err"
interrupted "SIGTERM" TERM

# Twice, within a call: the progress line on stderr says when a call after the first has waited
# over a second and is at its 190th wait or before (calls of 100 bytes and 206 waits of 5,152
# reads: at 2 to 13 us a read, 2 to 14 s, the first second over by wait 100 at the latest, a tick
# every 0.25 s, and 16 waits, 80 ms at least, still to come); a SIGINT and a SIGTERM then (two of
# one signal sent at once may arrive as one) pull the device, and that call is dropped. (That the line shows a long call's wait and reads is proved
# by waiting for it; after 400 lines without it the test gives up rather than hang.)
rm -f "$work/i.device" "$work/i.vcd" "$work/i.gtkw"
request=(41 $(seq -f '%02g' 10 99) $(seq -f '%02g' 10 18))
"$kestro" --json --progress --repeat 0 --record "$work/i.device" --vcd "$work/i.vcd" --scenario slow:5151 \
    "${request[@]}" >"$work/lines" 2>"$work/progress.fifo" &
pid=$!
exec 3<"$work/progress.fifo"
seen=0
while IFS= read -r -d $'\r' chunk <&3 && ((++seen < 400)) &&
    [[ ! $chunk =~ call\ ([2-9]|[1-9][0-9]+):\ wait\ ([1-9]?[0-9]|1[0-8][0-9]|190), ]]; do :; done
kill -INT $pid
kill -TERM $pid
cat <&3 >"$work/i.err"
exec 3<&-
wait $pid
status=$?
sed -i 's/^\r*//' "$work/i.err"
check "the progress line showed a later call's early wait (in $seen lines)" test $seen -lt 400
files_hold "two interrupts" $status "${request[@]}"
check "the second says which call was dropped" grep -qE "kestro: interrupted twice: call [0-9]+, cut short, is dropped; kept the dump" "$work/i.err"

# The text summary says it was interrupted.
"$kestro" --repeat 0 --scenario stall-reply:3 41 05 >"$work/lines.fifo" 2>/dev/null &
pid=$!
exec 3<"$work/lines.fifo"
read -r line <&3
kill -INT $pid
cat <&3 >"$work/text"
exec 3<&-
wait $pid
check "the text summary: interrupted" grep -qE "^calls     [0-9]+ in .*, then interrupted$" "$work/text"

verdict
