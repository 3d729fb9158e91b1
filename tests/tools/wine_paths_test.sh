#!/usr/bin/env bash
# wine_paths_test.sh RUNNER... KESTRO_EXE - Windows' own paths through kestro.exe under Wine: names that
# differ by case alone and second paths to one file (Z:\..., .\) collide as one file; a soak's failing
# calls and their dump written, replayed and written again; the progress line on the console's stderr alone, with
# stdout's report whole. kestro_hooked.exe, beside kestro.exe, lands the progress line's tick.
set -u
kestro=("$@")
hooked=("${@:1:$#-1}" "$(dirname "${!#}")/kestro_hooked.exe")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"
cd "$work" || exit 1

# The runner may say that it cannot run programs here at all: then nothing ran.
# Output goes through files, not pipes: a Wine server started by a run would hold a pipe open.
"${kestro[@]}" --help >out 2>&1
if [[ $? == 77 ]]; then
    head -n 1 out
    exit 77
fi

# The current folder as Windows names it: under Wine, Z: is the root.
here="Z:$(pwd | tr / '\\')"
"${kestro[@]}" --record kept.device 41 >/dev/null 2>&1
"${kestro[@]}" --record other.device 41 >/dev/null 2>&1
cp kept.device kept.before

# Two options on one file are refused before anything is written, in one line naming both; two
# files are not. Names of files not there yet are compared as Windows compares them (the full path,
# case aside); files that are there by their volume serial and file index.
# HERE stands for the folder as Windows names it, PWD as Unix does.
placed() { local s=${1//HERE/"$here"}; echo "${s//PWD/"$work"}"; }
# NAME | exit | the line (none: no refusal) | ARGS
while IFS='|' read -r name want line args; do
    rm -f same.out new.device new2.device
    # shellcheck disable=SC2046
    "${kestro[@]}" $(placed "$args") 41 >out 2>&1
    status=$?
    said=$(tr -d '\r' <out | grep '^kestro: ' | head -n 1)
    check "$name: exit $want (got $status: $said)" test "$status" = "$want"
    if [[ $line != none ]]; then
        check "$name: '$(placed "$line")' (got '$said')" test "$said" = "$(placed "$line")"
        check "$name: nothing written" bash -c '[[ ! -e same.out ]] && cmp -s kept.device kept.before'
    fi
done <<'CASES'
new files by case alone|64|kestro: --record same.out and --vcd SAME.OUT name one file, which kestro would write twice over: name another file|--record same.out --vcd SAME.OUT
new files, .\ before one|64|kestro: --record same.out and --failed-vcd .\same.out name one file, which kestro would write twice over: name another file|--record same.out --failed-vcd .\same.out
new files, Z:\ against the folder's own name|64|kestro: --vcd same.out and --failed-record HERE\Same.Out name one file, which kestro would write twice over: name another file|--vcd same.out --failed-record HERE\Same.Out
a file there, by case alone|64|kestro: --record kept.device and --failed-record KEPT.DEVICE name one file, which kestro would write twice over: name another file|--record kept.device --failed-record KEPT.DEVICE
a file there, by Z:\ against its Unix path|64|kestro: --record HERE\kept.device and --failed-record PWD/kept.device name one file, which kestro would write twice over: name another file|--record HERE\kept.device --failed-record PWD/kept.device
a file there, read and written|64|kestro: --record .\KEPT.device and --device kept.device name one file, which kestro would write while it reads it: name another file|--record .\KEPT.device --device kept.device
two files there, each its own|0|none|--record kept.device --failed-record other.device
two new files, each its own|0|none|--record new.device --failed-record new2.device
CASES

# A soak's failing calls, each with the two calls before it: the calls kept are those, each gap is
# marked in the recording and in the dump, and the recording replays to the same failures.
printf '* -> echo, echo, echo, echo, stall-reply:3, echo, echo, echo, echo, echo, bad-checksum, echo, silent\n' \
    >steps.device
"${kestro[@]}" --repeat 13 --device steps.device --before 2 --failed-record failed.device --failed-vcd failed.vcd \
    41 05 >out 2>err
status=$?
check "the soak: exit 7, its first failure's (got $status: $(tr -d '\r' <err | tail -n 1))" test "$status" = 7
tr -d '\r' <failed.device >failed.txt
check "the soak: the recording keeps calls 3 to 5 and 9 to 13 ($(grep -E '^# calls? [0-9]+$' failed.txt | tr '\n' ' '))" \
    test "$(sed -n 's/^# call \([0-9]*\)$/\1/p' failed.txt | tr '\n' ' ')" = "3 4 5 9 10 11 12 13 "
check "the soak: its gaps are marked ($(grep 'not kept' failed.txt | tr '\n' ' '))" \
    test "$(grep 'not kept' failed.txt | tr '\n' '|')" = '# calls 1 to 2 are not kept here|# calls 6 to 8 are not kept here|'
check "the soak: each kept call is a whole entry" test "$(grep -c ' -> ' failed.txt)" = 8
check "the soak: no scratch file left" test ! -e failed.device.partial -a ! -e failed.vcd.partial
check "the soak: the dump marks its gaps ($(tr -d '\r' <failed.vcd | grep -o 'calls [0-9]* to [0-9]* are not kept here' | tr '\n' ' '))" \
    test "$(tr -d '\r' <failed.vcd | grep -o 'calls [0-9]* to [0-9]* are not kept here' | tr '\n' '|')" = \
    'calls 1 to 2 are not kept here|calls 6 to 8 are not kept here|'
"${kestro[@]}" --device failed.device --repeat 0 41 05 >out 2>err
status=$?
tr -d '\r' <out >out.txt
tr -d '\r' <err >err.txt
check "its replay: exit 7 (got $status)" test "$status" = 7
check "its replay: the same failures at the kept calls ($(grep '^call ' out.txt | cut -c1-40 | tr '\n' ' '))" \
    test "$(grep -o '^call [0-9]*: result [0-9]*' out.txt | tr '\n' '|')" = 'call 3: result 7|call 6: result 8|call 8: result 1|'
check "its replay: all 8 calls ($(tail -n 1 err.txt))" \
    grep -qxF 'kestro: --repeat 0 ended with the recording failed.device: its 8 calls replayed' err.txt

# Run again over the same dump, with three calls before each failure: the dump is replaced whole
# (MoveFileEx over the file there), never left beside it as a scratch file.
"${kestro[@]}" --repeat 13 --device steps.device --before 3 --failed-record failed3.device --failed-vcd failed.vcd \
    41 05 >out 2>err
status=$?
gaps=$(tr -d '\r' <failed.vcd | grep -oE 'calls? [0-9]+( to [0-9]+)? (is|are) not kept here' | tr '\n' '|')
check "again: exit 7 (got $status: $(tr -d '\r' <err | tail -n 1))" test "$status" = 7
check "again: the dump is the new run's ($gaps)" test "$gaps" = 'call 1 is not kept here|calls 6 to 7 are not kept here|'
check "again: no scratch file left" test ! -e failed.vcd.partial

# The progress line, drawn where kestro_hooked's TICK lands, goes to stderr on the console alone;
# stdout, a file, holds the report whole, as a run without the line gives it (times aside). The
# console's output is Wine's: its cursor moves are read back as the spaces they stand for.
if command -v script >/dev/null; then
    SHELL=/bin/bash script -qec "$(printf '%q ' env KESTRO_TEST_EVENTS=4:7=TICK "${hooked[@]}" --repeat 5 \
        --scenario slow:40 41) 2>&1 >shown.out" /dev/null </dev/null >tty.out
    status=$?
    "${kestro[@]}" --repeat 5 --scenario slow:40 41 >plain.out 2>plain.err
    untimed() { tr -d '\r' <"$1" | sed -E 's/^(calls +[0-9]+ in ).*/\1T/'; }
    line='calls 3 of 5, results 0:3, slowest wait 41 reads; call 4: wait 7, 0 status reads'
    shown=$(perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[?0-9;]*[A-Za-z]//g; s/\e\][^\a]*\a//g' tty.out | tr '\r' '\n' |
        sed 's/ *$//' | grep -v '^$')
    check "progress: exit 0 (got $status)" test "$status" = 0
    # The tick a test lands draws exactly its line; on a slow host the real ticker, a second into the
    # run, may draw others, which must be progress lines too, never a report's.
    check "progress: '$line' on the console (got '$shown')" grep -qxF -- "$line" <<<"$shown"
    check "progress: nothing but progress lines on the console (got '$shown')" \
        bash -c '! grep -vE "^calls [0-9]+ of 5, results [0-9: ]+(, slowest wait [0-9]+ reads)?(; call [0-9]+: wait [0-9]+, [0-9]+ status reads)?\$" <<<"$1"' _ "$shown"
    check "progress: stdout's report whole, as without it" diff <(untimed plain.out) <(untimed shown.out)
    check "progress: none in stdout" bash -c '! grep -q "slowest wait\|$(printf "\e")" shown.out'
    check "progress: none where stderr is a file" test ! -s plain.err
else
    echo "note: script(1) is missing (Debian's bsdutils): the progress line on a console did not run"
fi

verdict
