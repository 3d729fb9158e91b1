#!/usr/bin/env bash
# bench_test.sh KESTRO SOURCE - the technician's bench: soak runs (--repeat) with their whole
# summary, and each state of the progress line on a terminal and never in a pipe. (Interrupts are
# interrupt_test.sh's.)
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

# The slowest wait's place, at every position of an exchange of 41 05 06 (N = 3, a reply of 3),
# in the summary and in --json: a recording slows that one wait to 300 status reads.
places=()
while IFS='|' read -r wait place; do
    printf 'recording\n41 05 06 -> frame 02 02 41 05 06 50 waits %s:300\n' "$wait" >"$work/place.device"
    "$kestro" --device "$work/place.device" --repeat 1 41 05 06 >"$work/out" 2>&1
    check "the slowest wait $wait is '$place' in the summary ($(grep slowest "$work/out"))" \
        grep -qx "slowest   300 status reads: call 1, $place" "$work/out"
    # The --json summaries are read below, by one Python run.
    places+=("$wait" "$place")
    "$kestro" --device "$work/place.device" --json 41 05 06 >"$work/json.$wait" 2>&1
done <<'CASES'
1|send L
2|send L
3|send the command
4|send byte 1
5|send byte 2
6|send the checksum
7|after the checksum
8|receive L1
9|receive L2
10|receive reply byte 0
12|receive reply byte 2
13|receive the checksum
CASES
# WAIT PLACE...: json.WAIT's summary names PLACE as the slowest wait; each that does leaves
# json.WAIT.ok, each that does not says why.
python3 - "$work" "${places[@]}" <<'PY'
import json, sys
work, cases = sys.argv[1], sys.argv[2:]
for wait, place in zip(cases[::2], cases[1::2]):
    try:
        s = json.loads(open("%s/json.%s" % (work, wait)).read().splitlines()[-1])["summary"]["slowest"]
        assert s == {"reads": 300, "timed_out": False, "call": 1, "place": place}, s
        open("%s/json.%s.ok" % (work, wait), "w")
    except Exception as e:
        print("the slowest wait %s: %r" % (wait, e))
PY
for ((k = 0; k < ${#places[@]}; k += 2)); do
    check "the slowest wait ${places[k]} is '${places[k + 1]}' in --json" test -e "$work/json.${places[k]}.ok"
done

# Notices over a soak: one that belongs to the run is said once however many calls follow; one
# that belongs to a call, once a call. Counted, not only read.
"$kestro" --scenario slow:40 --repeat 3 --record "$work/three.device" 41 05 >/dev/null
printf '* -> stall-reply:9\n' >"$work/noplace.device"
ran=
while IFS='|' read -r name count notice lines args; do
    # A row with the same command line as the row before reads that run's stderr.
    # shellcheck disable=SC2086
    [[ $args == "$ran" ]] || "$kestro" --repeat 400 ${args//WORK/$work} >/dev/null 2>"$work/err"
    ran=$args
    check "a notice over 400 calls, $name: $count times in $lines lines ($(sort "$work/err" | uniq -c | head -n 5))" \
        test "$(grep -cF -- "$notice" "$work/err")" = "$count" -a "$(wc -l <"$work/err")" = "$lines"
done <<'CASES'
the end of a recording|1|kestro: the recording holds 3 calls; the script's rules answer the rest|1|--device WORK/three.device 41 05
each recorded call a request leaves|3|differs from the recording: request byte 1 (buffer index 2) is 06; the recording has 05|4|--device WORK/three.device 41 06
the end of a recording it left|1|kestro: the recording holds 3 calls; the script's rules answer the rest|4|--device WORK/three.device 41 06
a fault with no place, each call|400|found no place in a reply frame of 5 bytes, so it did not act|400|--device WORK/noplace.device 41 05
CASES

# The progress line: on a terminal (script(1) gives kestro one), never in a pipe or a file. Each
# state is drawn where kestro_hooked's TICK lands (as a tick a second into the call would draw it),
# so no clock decides what is seen: between calls, with and without "of N", inside call 1 and a
# later one, a single call, a failing call among the results.
hooked=$(dirname "$kestro")/kestro_hooked
progress_shows() { # NAME EVENTS LINE ARGS...: LINE is drawn on the terminal
    local name=$1 events=$2 line=$3
    shift 3
    KESTRO_TEST_EVENTS=$events script -qfec "$(printf '%q ' "$hooked" "$@") 2>&1 >/dev/null" /dev/null \
        >"$work/tty" </dev/null
    check "progress, $name: '$line' ($(tr '\r' '|' <"$work/tty" | head -c 300))" \
        bash -c 'tr "\r" "\n" <"$1" | sed "s/ *$//" | grep -qxF -- "$2"' _ "$work/tty" "$line"
}
printf '41 -> echo, echo, stall-reply:2, echo\n' >"$work/steps.device"
while IFS='|' read -r name events line args; do
    # shellcheck disable=SC2086
    progress_shows "$name" "$events" "$line" ${args//WORK/$work}
done <<'CASES'
between calls|3=TICK|calls 2 of 5, results 0:2, slowest wait 41 reads|--repeat 5 --scenario slow:40 41
until interrupted, no "of N"|3=TICK 3=INT|calls 2, results 0:2, slowest wait 41 reads|--repeat 0 --scenario slow:40 41
inside call 1|1:4=TICK|call 1: wait 4, 0 status reads|--repeat 5 --scenario slow:40 41
inside a later call|4:7=TICK|calls 3 of 5, results 0:3, slowest wait 41 reads; call 4: wait 7, 0 status reads|--repeat 5 --scenario slow:40 41
a single call|1:9=TICK|call 1: wait 9, 0 status reads|--progress --scenario slow:40 41
a failing call among them|4=TICK|calls 3 of 4, results 0:2 6:1, slowest wait 5152 reads|--repeat 4 --device WORK/steps.device 41
CASES
"$kestro" --scenario slow:3000 --repeat 3 41 2>"$work/err" >/dev/null
check "none where stderr is a file" test ! -s "$work/err"
KESTRO_TEST_EVENTS="2=TICK 2:3=TICK" script -qfec "$hooked --no-progress --scenario slow:40 --repeat 3 41 2>&1 >/dev/null" \
    /dev/null >"$work/tty" </dev/null
check "none with --no-progress, even on a terminal" test ! -s "$work/tty"

# The text summary says it was interrupted.
KESTRO_TEST_EVENTS="3=INT" "$hooked" --repeat 0 --scenario stall-reply:3 41 05 >"$work/text" 2>/dev/null
check "the text summary: interrupted" grep -qE "^calls     2 in .*, then interrupted$" "$work/text"

verdict
