#!/usr/bin/env bash
# interrupt_test.sh KESTRO SOURCE - interrupts at every moment of a run, landed where each case says
# by kestro_hooked (beside KESTRO), never by a clock: each run ends with exit 130, the summary of its
# whole calls, and whole files that the reader, a replay and the decoder read back. Then a seeded
# property: signals and SIGKILL at random calls and waits leave a recording that is a prefix, in
# whole calls, of the same run's uninterrupted one, and replays.
set -u
kestro=$(realpath "$1")
hooked=$(dirname "$kestro")/kestro_hooked
export SIGROKDECODE_DIR=$(realpath "$2")/decoders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"
source "$(dirname "$0")/../harness/sigrok.sh"
cd "$work" || exit 1

# The entry lines of a recording: what replays (the comment lines carry dates and times).
entries() { grep -v '^#' "$1"; }
# The calls a dump holds, by the decoder's rows.
decoded() {
    sigrok-cli -i "$1" -I vcd:compress=1000 -P kestro -A kestro 2>/dev/null | grep -c ': result '
}

# A recording of two calls there before each run: never removed, never cut below them.
"$kestro" --scenario slow:40 --repeat 2 --record before.device 41 05 >/dev/null
before=$(wc -c <before.device)
: >empty.device

# NAME | EVENTS | --repeat | whole calls kept | the call cut short (0: none)
json_cases=() json_kept=()
while IFS='|' read -r name events repeat kept cut; do
    cp before.device i.device
    rm -f i.vcd i.gtkw
    KESTRO_TEST_EVENTS=$events "$hooked" --json --repeat "$repeat" --record i.device --vcd i.vcd --scenario slow:40 \
        41 05 >lines 2>err
    status=$?
    check "$name: exit 130 (got $status; $(tr '\n' ' ' <err))" test "$status" = 130
    check "$name: the recording keeps what it held before" cmp -n "$before" before.device i.device
    added=$(($(entries i.device | grep -c ' -> ') - 2))
    check "$name: the recording gained $kept whole calls (got $added)" test "$added" = "$kept"
    check "$name: the recording replays, every call" bash -c \
        '"$1" --device i.device --repeat $(($2 + 2)) 41 05 2>&1 >/dev/null | (! grep .)' _ "$kestro" "$kept"
    calls=$(decoded i.vcd) # decoded once, for the check and its name
    check "$name: the dump holds the same $kept calls (decoded $calls)" test "$calls" = "$kept"
    check "$name: no dump left half-written" test ! -e i.vcd.partial -a ! -e i.gtkw.partial
    check "$name: its save file beside it" grep -q '^\[dumpfile\] "i.vcd"$' i.gtkw
    # Its JSON lines are read with the other cases', by one Python run below the table.
    json_cases+=("$name") json_kept+=("$kept")
    mv lines "lines.${#json_cases[@]}"
    if ((cut == 0)); then
        said="kestro: interrupted after the call under way; kept the dump i.vcd and the recording i.device"
    else
        said="kestro: interrupted twice: call $cut, cut short, is dropped; kept the dump i.vcd and the recording i.device"
    fi
    check "$name: it says what was kept" grep -qxF "$said" err
done <<'CASES'
before call 1|1=INT|0|0|0
inside call 1|1:5=INT|0|1|0
between calls|3=TERM|0|2|0
inside a later call|4:7=HUP|0|4|0
at a later call's first and last wait|3:1=INT 5:11=INT|0|3|0
during the summary|summary=INT|5|5|0
twice inside call 1|1:5=INT 1:9=TERM|0|0|1
twice inside a later call|3:2=INT 3:11=HUP|0|2|3
three times inside one call|2:4=INT 2:5=INT 2:6=INT|0|1|2
twice at one wait|4:3=TERM 4:3=TERM|0|3|4
CASES
# Case K's JSON lines (lines.K): whole lines, one a call numbered from 1, then the summary of its
# calls, interrupted. Each case that holds leaves json.K; one that does not says why.
python3 - "${json_kept[@]}" <<'PY'
import json, sys
for k, kept in enumerate(sys.argv[1:], 1):
    try:
        objects = [json.loads(line) for line in open("lines.%d" % k)]
        calls, summary = objects[:-1], objects[-1]["summary"]
        assert [c["call"] for c in calls] == list(range(1, int(kept) + 1)), calls
        assert summary["interrupted"] is True and summary["calls"] == len(calls), summary
        open("json.%d" % k, "w")
    except Exception as e:
        print("case %d: %r" % (k, e))
PY
for k in "${!json_cases[@]}"; do
    check "${json_cases[k]}: whole JSON lines, one a call, then the summary of ${json_kept[k]}, interrupted" \
        test -e "json.$((k + 1))"
done

# One call without --repeat: a second interrupt drops it and keeps the recording as it was.
cp before.device keep.device
KESTRO_TEST_EVENTS="1:4=INT 1:6=INT" "$hooked" --scenario slow:5151 --record keep.device 41 05 >out 2>err
status=$?
check "one call, twice: exit 130 (got $status)" test "$status" = 130
check "one call, twice: the recording is as it was" cmp before.device keep.device
check "one call, twice: it says so" grep -qxF "kestro: interrupted twice: call 1, cut short, is dropped; kept the recording keep.device" err
KESTRO_TEST_EVENTS="1:4=INT 1:6=INT" "$hooked" --repeat 0 --scenario slow:5151 --record new.device 41 05 >out 2>err
check "a new recording whose only call was cut: not left behind, no refusal ($(tr '\n' ' ' <err))" \
    bash -c '[[ ! -e new.device ]] && ! grep -q "recorder library" err'

# The failing calls' recording marks the calls after its last kept one when a run is interrupted
# too: those made whole (the one under way at the first interrupt among them), not one cut short by
# a second. Call 2 fails; --before 0 keeps it alone.
# NAME | EVENTS | its last comment line
printf '* -> echo, bad-checksum, echo\n' >fails.device
while IFS='|' read -r name events last; do
    rm -f f.device
    KESTRO_TEST_EVENTS=$events "$hooked" --repeat 0 --device fails.device --before 0 --failed-record f.device 41 05 \
        >out 2>err
    status=$?
    check "failing calls, $name: exit 130 (got $status)" test "$status" = 130
    marks=$(grep -E '^# (call|calls|no) ' f.device | tail -n 1)
    check "failing calls, $name: its last mark is '$last' (got '$marks')" test "$marks" = "$last"
    check "failing calls, $name: it replays its one call" bash -c \
        '"$1" --device f.device --repeat 0 41 05 2>&1 >/dev/null | grep -qxF "kestro: --repeat 0 ended with the recording f.device: its 1 call replayed"' _ "$kestro"
done <<'CASES'
before call 3|3=INT|# call 2
before call 6|6=INT|# calls 3 to 5 are not kept here
inside call 4|4:3=INT|# calls 3 to 4 are not kept here
inside call 3|3:3=INT|# call 3 is not kept here
twice inside call 5|5:2=INT 5:3=INT|# calls 3 to 4 are not kept here
CASES
rm -f f.device
KESTRO_TEST_EVENTS="3=INT" "$hooked" --repeat 0 --scenario slow:40 --failed-record f.device 41 05 >out 2>err
check "failing calls, none failed before the interrupt: one comment says so" \
    test "$(grep -v '^recording ' f.device)" = "# no call failed: calls 1 to 2 are not kept here"

# As on the real ports, where nothing cuts a call short: a second interrupt ends the run at once,
# the recording cut back to its whole calls, one there before never removed, a new one not left.
# NAME | the recording before (a file, or none) | EVENTS | whole calls it then holds past it
while IFS='|' read -r name start events kept; do
    rm -f real.device
    [[ $start == none ]] || cp "$start" real.device
    KESTRO_TEST_EVENTS=$events "$hooked" --repeat 0 --record real.device --scenario slow:40 41 05 >out 2>err
    status=$?
    check "real ports, $name: exit 130 (got $status; $(tr '\n' ' ' <err))" test "$status" = 130
    check "real ports, $name: it ends at once, with no summary" bash -c '! grep -q "^calls " out'
    if [[ $start == none ]]; then
        check "real ports, $name: no recording left behind" test ! -e real.device
        continue
    fi
    check "real ports, $name: the recording is still there" test -e real.device
    check "real ports, $name: it keeps what it held before" cmp -n "$(wc -c <"$start")" "$start" real.device
    added=$(($(entries real.device | grep -c ' -> ') - $(entries "$start" | grep -c ' -> ')))
    check "real ports, $name: $kept whole calls added (got $added)" test "$added" = "$kept"
    [[ -s real.device ]] && check "real ports, $name: it replays, every call" bash -c \
        '"$1" --device real.device --repeat 0 41 05 2>&1 >/dev/null | grep -q "replayed$"' _ "$kestro"
done <<'CASES'
twice inside a later call|before.device|3:2=HARDWARE 3:5=INT 3:9=TERM|2
twice between calls|before.device|3=HARDWARE 3=INT 3=TERM|2
twice at one wait of call 1|before.device|1:4=HARDWARE 1:4=INT 1:4=HUP|0
an empty file there before, inside call 1|empty.device|1:1=HARDWARE 1:3=INT 1:3=INT|0
an empty file there before, inside call 2|empty.device|2:1=HARDWARE 2:3=INT 2:3=INT|1
a new recording|none|1:6=HARDWARE 1:6=INT 1:7=INT|0
CASES

# A closed stdout: the run ends after its call, the files whole, exit 74.
"$kestro" --json --repeat 3000 --vcd p.vcd --record p.device 41 05 2>err | head -n 1 >/dev/null
status=${PIPESTATUS[0]}
calls=$(entries p.device | grep -c ' -> ')
check "a closed stdout: exit 74 (got $status)" test "$status" = 74
check "a closed stdout: said on stderr" grep -q '^kestro: cannot write the report: ' err
check "a closed stdout: the run stopped soon ($calls calls)" test "$calls" -ge 1 -a "$calls" -lt 3000
check "a closed stdout: the dump holds the recording's $calls calls" test "$(decoded p.vcd)" = "$calls"

# The property: a new seed each run, printed; KESTRO_SEED=N replays it.
seed=${KESTRO_SEED:-$((RANDOM * 32768 + RANDOM))}
echo "seed $seed"
RANDOM=$seed
# A '*' rule: slow acts from the first wait, before a '41 *' rule could be told from another, and
# kestro refuses it there (the property then ran against no recording at all, and held vacuously).
printf '%s\n' '* -> echo, slow:30, stall-reply:2, bad-checksum, stall-request:4, echo, absent, silent' \
    'default -> echo' >several.device
"$kestro" --device several.device --repeat 8 --record whole.device 41 05 >/dev/null
entries whole.device >whole.entries
check "the property's uninterrupted run records its 8 calls ($(grep -c ' -> ' whole.entries))" \
    test "$(grep -c ' -> ' whole.entries)" = 8
events=(INT TERM HUP KILL "INT INT" "INT TERM" "KILL")
for run in $(seq 1 12); do
    call=$((RANDOM % 9 + 1)) wait=$((RANDOM % 12 + 1)) event=${events[RANDOM % ${#events[@]}]}
    point=$call:$wait
    ((RANDOM % 4 == 0)) && point=$call
    landed=()
    for e in $event; do landed+=("$point=$e"); done
    rm -f cut.device
    # The shell's own notice of a SIGKILL ("Killed") goes where the run's output does.
    { KESTRO_TEST_EVENTS="${landed[*]}" "$hooked" --device several.device --repeat 8 --record cut.device 41 05 \
        >/dev/null; } 2>/dev/null
    [[ -e cut.device ]] || : >cut.device
    entries cut.device >cut.entries
    n=$(grep -c ' -> ' cut.entries)
    check "seed $seed, run $run (${landed[*]}): a prefix of the whole run's recording, in whole calls ($n)" \
        bash -c '[[ ! -s cut.entries ]] || cmp -s cut.entries <(head -n "$(wc -l <cut.entries)" whole.entries)'
    if ((n > 0)); then
        check "seed $seed, run $run: it replays, its $n calls without a notice" bash -c \
            '"$1" --device cut.device --repeat "$2" 41 05 2>&1 >/dev/null | (! grep .)' _ "$kestro" "$n"
    fi
done

verdict
