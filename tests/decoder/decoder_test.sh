#!/usr/bin/env bash
# decoder_test.sh KESTRO SOURCE - the kestro sigrok decoder (SOURCE/decoders) on each scenario's dump,
# decoded by the real sigrok-cli: every annotation row as expected, and any cut or garbled dump read
# without an error.
set -u
kestro=$1
export SIGROKDECODE_DIR=$2/decoders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# decode DUMP: the annotations, one a line, each wait's length shown as T (they are real times, and
# idle stretches over 100 us are read shortened: sigrok-cli takes a sample a time unit of the dump,
# 100 ns).
source "$(dirname "$0")/../harness/sigrok.sh"
decode() {
    kestro_rows "$1" "$work/out" "$work/err" -I vcd:compress=1000
    local status=$?
    sed -E 's/^kestro-1: //; s/(: |after )[0-9.]+ (µs|ms|s)(, [0-9]+ × the shortest)?(, slow: [0-9]+ status reads( or more)?, where the quick answers? takes? [0-9]+)?$/\1T\4/' "$work/out"
    return $status
}

# expect ARGS... <<ROWS: kestro --vcd with ARGS, decoded, gives exactly ROWS.
expect() {
    local want got
    want=$(cat)
    "$kestro" --vcd "$work/bus.vcd" "$@" >/dev/null 2>&1
    got=$(decode "$work/bus.vcd")
    local status=$?
    if [[ $status == 0 && $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s (sigrok-cli exit %s)\n%s\n' "$*" "$status" "$(diff <(echo "$want") <(echo "$got"))"
        cat "$work/err"
    fi
}

# expect_rows ARGS... <<PATTERNS: the same where a dump is long: each line of PATTERNS is a row.
expect_rows() {
    local want
    want=$(cat)
    "$kestro" --vcd "$work/bus.vcd" "$@" >/dev/null 2>&1
    decode "$work/bus.vcd" >"$work/rows"
    local status=$? missing=
    while IFS= read -r row; do
        grep -qxF -- "$row" "$work/rows" || missing+="  $row"$'\n'
    done <<<"$want"
    if [[ $status == 0 && -z $missing ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s (sigrok-cli exit %s), rows missing:\n%s' "$*" "$status" "$missing"
    fi
}

expect 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
reply byte 0: 41
reply byte 1: 05
checksum 48 agrees
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive the checksum: T
request 41 05: result 0: reply received, checksum agrees
ROWS
expect --scenario silent 41 <<'ROWS'
send L: time-out (its length shortened in reading)
request (none sent): result 1: device not ready for the first length byte
ROWS
expect --scenario stall-request:2 41 <<'ROWS'
L 00: N = 1
send L: T
send L: time-out (its length shortened in reading)
request (none of its 1 byte sent): result 2: device not ready for the second length byte
ROWS
expect --scenario stall-request:4 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
send L: T
send L: T
send the command: T
send byte 1: time-out (its length shortened in reading)
request 41 (1 of 2 bytes sent): result 3: device not ready for a request byte
ROWS
expect --scenario stall-request:5 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: time-out (its length shortened in reading)
request 41 05: result 4: device not ready for the checksum byte
ROWS
expect --scenario stall-request:6 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: time-out (its length shortened in reading)
request 41 05: result 5: device not ready again after the checksum
ROWS
expect --scenario stall-reply:1 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: T
receive L1: time-out (its length shortened in reading)
request 41 05: result 6: a reply length byte did not come
ROWS
expect --scenario stall-reply:3 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: time-out (its length shortened in reading)
request 41 05: result 7: a reply byte did not come
ROWS
expect --scenario stall-reply:5 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
reply byte 0: 41
reply byte 1: 05
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive the checksum: time-out (its length shortened in reading)
request 41 05: result 8 (status 2): the reply checksum byte did not come
ROWS
expect --scenario bad-checksum 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
reply byte 0: 41
reply byte 1: 05
checksum 49 wrong: the bytes sum to 48
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive the checksum: T
request 41 05: result 8 (status 4): the reply checksum is wrong
ROWS
expect --scenario length-mismatch 41 05 <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 54
L2 01: M = 2
L1 54 differs from L2 01: accepted, it enters only the checksum
reply byte 0: 41
reply byte 1: 05
checksum 9B agrees
send L: T
send L: T
send the command: T
send byte 1: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive the checksum: T
request 41 05: result 0: reply received, checksum agrees
ROWS
expect --scenario slow:4 00 <<'ROWS'
L 00: N = 1
L 00
command 00
checksum 00 agrees
L1 00
L2 00: M = 1
reply byte 0: 00
checksum 00 agrees
send L: T, slow: 5 status reads or more, where the quick answer takes 2
send L: T, slow: 5 status reads or more, where the quick answer takes 2
send the command: T, slow: 5 status reads or more, where the quick answer takes 2
send the checksum: T, slow: 5 status reads or more, where the quick answer takes 2
after the checksum: T, slow: 5 status reads or more, where the quick answer takes 2
receive L1: T
receive L2: T, slow: 5 status reads or more, where the quick answer takes 2
receive reply byte 0: T, slow: 5 status reads or more, where the quick answer takes 2
receive the checksum: T, slow: 5 status reads or more, where the quick answer takes 2
request 00: result 0: reply received, checksum agrees
ROWS
expect_rows --scenario long-reply:200 41 <<'ROWS'
L1 C8
L2 C8: M = 201, cut to 100
reply byte 99: 41
checksum F4 agrees
request 41: result 0: reply received, checksum agrees
ROWS
expect_rows --scenario absent 41 <<'ROWS'
L2 FF: M = 256, cut to 100
reply byte 99: FF
checksum FF wrong: the bytes sum to 9A
the reply declares 256 bytes, over 120: the host keeps 100, then reads a checksum
every byte read FF: no device on the port, or an unpowered one
request 41: result 8 (status 4): the reply checksum is wrong
ROWS
# A reply that declares L2 = 119 (120 bytes) is taken whole, not cut to 100.
printf '41 -> reply %s\n' "$(printf '%02X ' $(seq 0 119))" >"$work/long.device"
expect_rows --device "$work/long.device" 41 <<'ROWS'
L2 77: M = 120
reply byte 119: 77
checksum D2 agrees
request 41: result 0: reply received, checksum agrees
ROWS
expect --scenario silent 41 <<'ROWS'
send L: time-out (its length shortened in reading)
request (none sent): result 1: device not ready for the first length byte
ROWS

# The summary spans its exchange, from its first wait to the end of its last wait or byte, for
# every result: never a single instant, however silent the device.
spans() {
    "$kestro" --vcd "$work/bus.vcd" "$@" >/dev/null 2>&1
    sigrok-cli -i "$work/bus.vcd" -P kestro -A kestro --protocol-decoder-samplenum 2>/dev/null |
        awk -F'[- ]' '{ if (first == "" || $1 + 0 < first) first = $1 + 0; if ($2 + 0 > last) last = $2 + 0 }
                      / result / { ss = $1; es = $2 }
                      END { exit !(ss == first && es == last && es > ss) }'
}
for args in "--scenario silent 41" "--scenario stall-request:2 41" "--scenario stall-reply:1 41 05" "41 05" \
    "--scenario bad-checksum 41"; do
    # shellcheck disable=SC2086
    if spans $args; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: the summary of kestro $args does not span its exchange"
        sigrok-cli -i "$work/bus.vcd" -P kestro -A kestro --protocol-decoder-samplenum 2>&1 | tail -n 3
    fi
done

# Each wait shows its length: a slow device's waits each last at least its 300 status reads (2 us
# or more each, trapped), where the echo's last a few.
expect --scenario slow:300 41 <<'ROWS'
L 00: N = 1
L 00
command 41
checksum 41 agrees
L1 00
L2 00: M = 1
reply byte 0: 41
checksum 41 agrees
send L: T, slow: 5 status reads or more, where the quick answer takes 2
send L: T, slow: 5 status reads or more, where the quick answer takes 2
send the command: T, slow: 5 status reads or more, where the quick answer takes 2
send the checksum: T, slow: 5 status reads or more, where the quick answer takes 2
after the checksum: T, slow: 5 status reads or more, where the quick answer takes 2
receive L1: T
receive L2: T, slow: 5 status reads or more, where the quick answer takes 2
receive reply byte 0: T, slow: 5 status reads or more, where the quick answer takes 2
receive the checksum: T, slow: 5 status reads or more, where the quick answer takes 2
request 41: result 0: reply received, checksum agrees
ROWS
sigrok-cli -i "$work/bus.vcd" -P kestro -A kestro 2>/dev/null >"$work/slow"
# L1's wait is the quick one: no data access parts it from the slow wait after the checksum, so the
# device is ready from its first read on.
if awk '/: (send|receive|after)/ { n++; sub(/, slow: .*$/, ""); v = $(NF - 1); u = $NF
        us = u == "s" ? v * 1e6 : u == "ms" ? v * 1e3 : v; if (us < 300 && !/receive L1:/) short++ }
        END { exit !(n == 9 && !short) }' "$work/slow"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: a wait of slow:300 lasts less than 300 us, or not every wait is shown:"
    cat "$work/slow"
fi
# A wait stands out by what the device did, not by the host's clock: an echo's dump with its fourth
# wait stretched by 2 ms, as a busy host might, still shows the device's two reads and stands out not
# (the first 0p in the dump is the wire's initial value, then one ends each wait).
"$kestro" --vcd "$work/bus.vcd" 41 >/dev/null 2>&1
end=$(awk '/^\$enddefinitions/ { body = 1 } body && /^#/ { at = NR } body && /^0p$/ && ++n == 5 { print at; exit }' \
    "$work/bus.vcd")
awk -v from="$end" 'NR >= from && /^#/ { $0 = "#" (substr($0, 2) + 20000) } { print }' "$work/bus.vcd" \
    >"$work/stretched.vcd"
row=$(sigrok-cli -i "$work/stretched.vcd" -P kestro -A kestro 2>/dev/null | sed -n 's/^kestro-1: //p' |
    grep '^send the checksum')
if [[ $row =~ ^send\ the\ checksum:\ 2(\.[0-9]+)?\ ms$ ]]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: a wait the host's clock stretched stands out, though the device took its 2 reads: $row"
fi
# A dump from an older kestro, without status_read, is judged by time as before: a wait four times
# the capture's shortest stands out, with how many times, and only that one. The dump is an echo's
# with status_read and the call mark taken out and times the host's noise cannot reach: every wait 2 us but the third
# (the command byte), 20 ms; 1 us from each other event to the next.
"$kestro" --vcd "$work/newer.vcd" 41 05 >/dev/null 2>&1
id=$(sed -n 's/^\$var wire 1 \(.*\) status_read \$end$/\1/p' "$work/newer.vcd")
call=$(sed -n 's/^\$var wire 1 \(.*\) call \$end$/\1/p' "$work/newer.vcd")
awk -v id="$id" -v call="$call" '
    function flush(   i, starts, ends) {
        if (!n) return
        for (i = 1; i <= n; i++) { starts += line[i] == "1p"; ends += line[i] == "0p" }
        if (first++ == 0) t = 0
        else if (ends) t = begun + (++waits == 3 ? 200000 : 20)
        else t += 10
        if (starts) begun = t
        print "#" t
        for (i = 1; i <= n; i++) print line[i]
        n = 0
    }
    /^\$enddefinitions/ { body = 1; print; next }
    !body { if ($0 !~ / (status_read|call) /) print; next }
    /^#/ { flush(); next }
    $0 != "0" id && $0 != "1" id && $0 != "0" call && $0 != "1" call { line[++n] = $0 }
    END { flush() }' "$work/newer.vcd" >"$work/older.vcd"
rows=$(sigrok-cli -i "$work/older.vcd" -P kestro -A kestro 2>/dev/null | sed -n 's/^kestro-1: //p' | grep ' µs\| ms')
want='send L: 2 µs
send L: 2 µs
send the command: 20 ms, 10000 × the shortest
send byte 1: 2 µs
send the checksum: 2 µs
after the checksum: 2 µs
receive L1: 2 µs
receive L2: 2 µs
receive reply byte 0: 2 µs
receive reply byte 1: 2 µs
receive the checksum: 2 µs'
if [[ -n $id && -n $call && $(grep -c 'status_read\| call ' "$work/older.vcd") == 0 && $rows == "$want" ]]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: an older dump's slow wait, judged by time (status_read '$id'):"
    diff <(echo "$want") <(echo "$rows")
fi
# A dump from a kestro that ran the wait after the checksum and L1's into one (`waiting` stays high
# over both), kept as it was written: five calls of 41 05 answered by echo, slow:40, stall-request:6,
# stall-reply:1 and a recording's `waits 6:3 7:9`. Its one wait after the checksum is told as both,
# judged against the quick answers' 4 reads, and it decodes as it always did; its times are its own.
got=$(sigrok-cli -i "$(dirname "$0")/before-split-waits.vcd" -I vcd:compress=1000 -P kestro -A kestro 2>/dev/null |
    sed 's/^kestro-1: //')
want=$(cat <<'ROWS'
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
reply byte 0: 41
reply byte 1: 05
checksum 48 agrees
send L: 6.5 µs
send L: 6.2 µs
send the command: 5.3 µs
send byte 1: 5.4 µs
send the checksum: 6.2 µs
after the checksum, then L1: 123 µs
receive L2: 3.8 µs
receive reply byte 0: 4.2 µs
receive reply byte 1: 3.8 µs
receive the checksum: 3.9 µs
request 41 05: result 0: reply received, checksum agrees
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
reply byte 0: 41
reply byte 1: 05
checksum 48 agrees
send L: 168 µs, slow: 5 status reads or more, where the quick answer takes 2
send L: 151 µs, slow: 5 status reads or more, where the quick answer takes 2
send the command: 201 µs, slow: 5 status reads or more, where the quick answer takes 2
send byte 1: 223 µs, slow: 5 status reads or more, where the quick answer takes 2
send the checksum: 216 µs, slow: 5 status reads or more, where the quick answer takes 2
after the checksum, then L1: 336 µs, slow: 5 status reads or more, where the quick answers take 4
receive L2: 151 µs, slow: 5 status reads or more, where the quick answer takes 2
receive reply byte 0: 152 µs, slow: 5 status reads or more, where the quick answer takes 2
receive reply byte 1: 154 µs, slow: 5 status reads or more, where the quick answer takes 2
receive the checksum: 177 µs, slow: 5 status reads or more, where the quick answer takes 2
request 41 05: result 0: reply received, checksum agrees
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
send L: 4 µs
send L: 4 µs
send the command: 3.9 µs
send byte 1: 5.2 µs
send the checksum: 5.3 µs
after the checksum: time-out (its length shortened in reading)
request 41 05: result 5: device not ready again after the checksum
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
send L: 4.4 µs
send L: 4 µs
send the command: 3.9 µs
send byte 1: 5.5 µs
send the checksum: 6.2 µs
after the checksum, then L1: time-out (its length shortened in reading)
request 41 05: result 6: a reply length byte did not come
L 01: N = 2
L 01
command 41
byte 1: 05
checksum 48 agrees
L1 01
L2 01: M = 2
reply byte 0: 41
reply byte 1: 05
checksum 48 agrees
send L: 5.9 µs
send L: 6.3 µs
send the command: 6.5 µs
send byte 1: 5.7 µs
send the checksum: 4.9 µs
after the checksum, then L1: 163 µs, slow: 5 status reads or more, where the quick answers take 4
receive L2: 5.4 µs
receive reply byte 0: 7.3 µs
receive reply byte 1: 4.1 µs
receive the checksum: 9.1 µs
request 41 05: result 0: reply received, checksum agrees
ROWS
)
if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: an older dump with the two waits after the checksum run into one:"
    diff <(echo "$want") <(echo "$got")
fi
# libsigrokdecode 0.5.3 under Python 3.11 takes references to True and False it never had, a few
# dozen a wait: the decoder pays them ahead, holding nothing a wait. A dump of 500 calls (5,500
# waits, the longest these tests make) decodes whole with no abort, where a copy of the decoder that
# does not pay aborts with bool_dealloc within its first call.
"$kestro" --vcd "$work/long.vcd" --repeat 500 41 05 >/dev/null 2>&1
kestro_rows "$work/long.vcd" "$work/out" "$work/err" -I vcd:compress=1000
status=$?
mkdir -p "$work/unpaid/kestro"
cp "$SIGROKDECODE_DIR/kestro/"*.py "$work/unpaid/kestro/"
sed -i 's/^BOOLS_PAID = pay_bool_references()$/BOOLS_PAID = True/' "$work/unpaid/kestro/pd.py"
unpaid=$(exec 2>/dev/null # where the shell would say "Aborted"
    SIGROKDECODE_DIR=$work/unpaid sigrok-cli -i "$work/long.vcd" -I vcd:compress=1000 -P kestro -A kestro \
        >/dev/null 2>"$work/unpaid.err"
    echo $?)
if [[ $status == 0 && $(grep -c ': result 0: ' "$work/out") == 500 && ! -s $work/err && $unpaid == 134 ]] &&
    grep -q '^Fatal Python error: bool_dealloc' "$work/unpaid.err"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: 500 calls decoded: exit $status, $(grep -c ': result 0: ' "$work/out") results; unpaid: exit $unpaid"
    cat "$work/err"
fi
# The failing calls' dump keeps the calls it keeps and their numbers in the run, not the time
# between them: from runs of N = 100 and 1,000 calls failing at call 3 and call N - 1, one call kept
# before each, the decoder tells calls 2, 3, N - 2 and N - 1 by their numbers and the calls left out
# between; a comment at the dump's end tells each gap, the last one too; and the dump's last time
# stamp (what sigrok-cli reads, a sample a unit) is about the same from both, where the whole run's
# dump is 10 times as long.
for calls in 100 1000; do
    { printf '* -> echo, echo, bad-checksum'
      for ((k = 4; k < calls - 1; k++)); do printf ', echo'; done
      printf ', stall-reply:2, echo\n'; } >"$work/two.device"
    "$kestro" --device "$work/two.device" --repeat $calls --before 1 --vcd "$work/whole$calls.vcd" \
        --failed-vcd "$work/kept$calls.vcd" 41 05 >/dev/null 2>&1
    kestro_rows "$work/kept$calls.vcd" "$work/out" "$work/err" -I vcd:compress=1000
    status=$?
    got=$(sed -n 's/^kestro-1: \(call [0-9]*\): .*: \(result [0-9]\).*/\1 \2/p; s/^kestro-1: \(.* not kept here\)$/\1/p' "$work/out")
    want="call 1 is not kept here
call 2 result 0
call 3 result 8
calls 4 to $((calls - 3)) are not kept here
call $((calls - 2)) result 0
call $((calls - 1)) result 6"
    comments=$(sed -n '/^\$comment$/{n;s/^  //;s/ [0-9.]* s after/ T s after/;p}' "$work/kept$calls.vcd")
    want_comments="#0: call 1 is not kept here; call 2 began T s after the run's first port access
#X to #Y: calls 4 to $((calls - 3)) are not kept here; call $((calls - 2)) began T s after the run's first port access
#X to #Y: call $calls is not kept here: the run ended with call $calls"
    comments=$(sed -E 's/^#[0-9]+ to #[0-9]+:/#X to #Y:/' <<<"$comments")
    if [[ $status == 0 && $got == "$want" && $comments == "$want_comments" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: the failing calls of $calls (sigrok-cli exit $status):"
        diff <(echo "$want"; echo "$want_comments") <(echo "$got"; echo "$comments")
    fi
done
last() { grep '^#' "$1" | tail -n 1 | tr -d '#'; }
echo "last time stamps: kept from 100 calls $(last "$work/kept100.vcd"), from 1,000 $(last "$work/kept1000.vcd");" \
    "the whole runs $(last "$work/whole100.vcd") and $(last "$work/whole1000.vcd")"
# Each gap between kept stretches is the fixed 10 us (100 units of 100 ns), however long the calls
# left out took, and the next kept call follows it at once: counted in the dump's own time stamps,
# never in the host's speed. gaps prints each gap's length and the units from its end to the next
# change.
gaps() {
    awk '/^#[0-9]+$/ { now = substr($1, 2); if (on != "") { print off_len " " now - on; on = "" } }
         $1 == "$dumpoff" { off = now } $1 == "$dumpon" { off_len = now - off; on = now }' "$1" | sort -u | tr '\n' ' '
}
# The time a gap's comment says its next kept call began (masked above: a real time) falls within
# the same run's whole dump, after the one before it.
began() { # KEPT WHOLE: "ok" where each began time grows and ends before the whole run's last stamp
    awk -v end="$(grep '^#' "$2" | tail -n 1 | tr -d '#')" '
        match($0, /began [0-9.]+ s after/) { t = substr($0, RSTART + 6, RLENGTH - 14) * 1e7
            if (t <= last || t > end) bad = 1; last = t; n++ }
        END { print (n && !bad) ? "ok" : "not held: " n " times" }' "$1"
}
# And each gap's comment names the time stamps where the dump really goes off and on again.
told() { sed -nE 's/^  #([0-9]+) to #([0-9]+): .*/\1 \2/p' "$1"; }
dumped() { awk '/^#[0-9]+$/ { now = substr($1, 2) } $1 == "$dumpoff" { off = now } $1 == "$dumpon" { print off " " now }' "$1"; }
if [[ $(gaps "$work/kept100.vcd") == "100 1 " && $(gaps "$work/kept1000.vcd") == "100 1 " &&
      $(told "$work/kept100.vcd") == "$(dumped "$work/kept100.vcd")" && $(told "$work/kept1000.vcd") == "$(dumped "$work/kept1000.vcd")" &&
      -n $(told "$work/kept1000.vcd") && $(began "$work/kept100.vcd" "$work/whole100.vcd") == ok &&
      $(began "$work/kept1000.vcd" "$work/whole1000.vcd") == ok ]]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: the failing calls' dump keeps the run's idle time, or its comments miss its gaps: gaps and the units after them $(gaps "$work/kept100.vcd")and $(gaps "$work/kept1000.vcd"); told:" $(told "$work/kept1000.vcd") "dumped:" $(dumped "$work/kept1000.vcd") "began:" $(began "$work/kept1000.vcd" "$work/whole1000.vcd")
fi
# A run with no failing call: its failing calls' dump says so in one comment and decodes to nothing.
"$kestro" --repeat 5 --failed-vcd "$work/none.vcd" 41 05 >/dev/null 2>&1
kestro_rows "$work/none.vcd" "$work/out" "$work/err" -I vcd:compress=1000
status=$?
if [[ $status == 0 && ! -s $work/out && $(grep -c '^\$comment' "$work/none.vcd") == 1 ]] &&
    grep -qx "  no call of the run's 5 failed: none is kept here" "$work/none.vcd"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: a run of no failing call: exit $status, rows $(wc -l <"$work/out"), comments:"
    grep -A1 '^\$comment' "$work/none.vcd"
fi
# No healthy echo stands out, however busy the host: 200 echo exchanges of four seeded random
# requests, dumped while another process keeps the host busy (niced, so that beside the other tests
# it takes only what is idle), and not one wait flagged.
seed=${KESTRO_SEED:-$(od -An -N2 -tu2 /dev/urandom)}
RANDOM=$((seed))
# The requests are drawn in this shell (a $(...) subshell's RANDOM would not follow the seed), and
# the host is kept busy while kestro dumps them; they are decoded once it is idle again.
nice -n 19 yes >/dev/null &
hog=$!
for k in 1 2 3 4; do
    request=
    for ((b = 1 + RANDOM % 12; b > 0; b--)); do printf -v byte '%02X ' $((RANDOM % 256)); request+=$byte; done
    "$kestro" --vcd "$work/busy$k.vcd" --repeat 50 $request >/dev/null 2>&1
done
kill $hog
flagged=0 results=0
for k in 1 2 3 4; do
    sigrok-cli -i "$work/busy$k.vcd" -P kestro -A kestro 2>/dev/null >"$work/busy"
    flagged=$((flagged + $(grep -c 'status reads$' "$work/busy")))
    results=$((results + $(grep -c ': result 0: ' "$work/busy")))
done
if [[ $flagged == 0 && $results == 200 ]]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: busy echoes (seed $seed): $flagged waits flagged, $results of 200 results"
fi

# A dated request: the stamp as a date, over its six bytes.
if command -v faketime >/dev/null; then
    kestro_plain=$kestro
    kestro=$work/dated
    printf '#!/bin/sh\nexec %q %q "$@"\n' "$(realpath "$(dirname "$0")")/../harness/fixed_clock.sh" "$kestro_plain" >"$kestro"
    chmod +x "$kestro"
    expect 70 05 <<'ROWS'
L 07: N = 8
L 07
command 70
byte 1: 05
stamp 2031-07-04 09:15
checksum 9C agrees
L1 07
L2 07: M = 8
reply byte 0: 70
reply byte 1: 05
reply byte 2: 0F
reply byte 3: 09
reply byte 4: 04
reply byte 5: 07
reply byte 6: EF
reply byte 7: 07
checksum 9C agrees
send L: T
send L: T
send the command: T
send byte 1: T
send byte 2: T
send byte 3: T
send byte 4: T
send byte 5: T
send byte 6: T
send byte 7: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive reply byte 2: T
receive reply byte 3: T
receive reply byte 4: T
receive reply byte 5: T
receive reply byte 6: T
receive reply byte 7: T
receive the checksum: T
request 70 05 0F 09 04 07 EF 07: result 0: reply received, checksum agrees
ROWS
    expect 72 <<'ROWS'
L 06: N = 7
L 06
command 72
stamp 2031-07-04 09:15
checksum 97 agrees
L1 06
L2 06: M = 7
reply byte 0: 72
reply byte 1: 0F
reply byte 2: 09
reply byte 3: 04
reply byte 4: 07
reply byte 5: EF
reply byte 6: 07
checksum 97 agrees
send L: T
send L: T
send the command: T
send byte 1: T
send byte 2: T
send byte 3: T
send byte 4: T
send byte 5: T
send byte 6: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive reply byte 2: T
receive reply byte 3: T
receive reply byte 4: T
receive reply byte 5: T
receive reply byte 6: T
receive the checksum: T
request 72 0F 09 04 07 EF 07: result 0: reply received, checksum agrees
ROWS
    kestro=$kestro_plain
fi
# Device scripts: the exact bytes a script sends back, and a reply that stops short.
printf '61 -> frame 02 02 AA BB\n41 -> reply l1=20 01 02\n' >"$work/script.device"
expect --device "$work/script.device" 61 <<'ROWS'
L 00: N = 1
L 00
command 61
checksum 61 agrees
L1 02
L2 02: M = 3
reply byte 0: AA
reply byte 1: BB
send L: T
send L: T
send the command: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive reply byte 2: time-out (its length shortened in reading)
request 61: result 7: a reply byte did not come
ROWS
expect --device "$work/script.device" 41 <<'ROWS'
L 00: N = 1
L 00
command 41
checksum 41 agrees
L1 20
L2 01: M = 2
L1 20 differs from L2 01: accepted, it enters only the checksum
reply byte 0: 01
reply byte 1: 02
checksum 24 agrees
send L: T
send L: T
send the command: T
send the checksum: T
after the checksum: T
receive L1: T
receive L2: T
receive reply byte 0: T
receive reply byte 1: T
receive the checksum: T
request 41: result 0: reply received, checksum agrees
ROWS

# Any dump at all, cut anywhere or with bits flipped, is read without a decoder error: seeded.
seed=${KESTRO_SEED:-$RANDOM}
echo "garbled dumps: seed $seed (replay with KESTRO_SEED=$seed)"
"$kestro" --vcd "$work/whole.vcd" --scenario bad-checksum 72 05 06 >/dev/null 2>&1
lines=$(wc -l <"$work/whole.vcd")
RANDOM=$seed
for i in $(seq 5); do
    cut=$((RANDOM % lines + 1)) flip=$((RANDOM % lines + 1))
    head -n "$cut" "$work/whole.vcd" |
        awk -v flip="$flip" 'NR >= flip && /^[01][0-9a-zA-Z]$/ && NR % 3 == 0 { $0 = (substr($0, 1, 1) == "1" ? "0" : "1") substr($0, 2) } { print }' \
            >"$work/garbled.vcd"
    decode "$work/garbled.vcd" >/dev/null
    status=$?
    if grep -q 'Traceback\|srd: ' "$work/err" || ((status != 0 && status != 1)); then
        failed=$((failed + 1))
        printf 'FAILED: a dump cut at line %s, flipped from line %s (seed %s): exit %s\n' "$cut" "$flip" "$seed" "$status"
        cat "$work/err"
    else
        passed=$((passed + 1))
    fi
done

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
