#!/usr/bin/env bash
# vcd_test.sh KESTRO - kestro --vcd, read back by a real logic-analyser tool: sigrok-cli's parallel
# decoder, clocked on the strobe, must report exactly the bytes of both frames.
set -u
kestro=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

decode() { # the data bytes sigrok-cli finds in a dump, on one line
    # sigrok-cli 0.7.2 may print a Python fatal error while shutting down, after its output.
    sigrok-cli -i "$1" -P parallel:clk=strobe:d0=d0:d1=d1:d2=d2:d3=d3:d4=d4:d5=d5:d6=d6:d7=d7 \
        -A parallel=items 2>/dev/null | awk '{printf "%s%s", sep, $2; sep = " "}'
}

# expect BYTES ARGS...: the request frame, then the reply frame as read.
expect() {
    local want=$1; shift
    "$kestro" --vcd "$work/bus.vcd" "$@" >/dev/null 2>&1
    local got
    got=$(decode "$work/bus.vcd")
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s\n  wanted %s\n  got    %s\n' "$*" "$want" "$got"
    fi
}

expect "01 01 41 05 48 01 01 41 05 48" 41 05
expect "00 00 41 41 00 00 41 41" 41
expect "01 01 41 05 48 01 01 41 05 49" --scenario bad-checksum 41 05
expect "01 01 41 05" --scenario stall-request:5 41 05  # the request stops; nothing comes back

# Real time in units of 100 ns: strictly increasing stamps that cover the exchange's milliseconds.
"$kestro" --vcd "$work/bus.vcd" 41 05 >/dev/null
if grep -qx '$timescale 100ns $end' "$work/bus.vcd" &&
    awk '/^#/ {t = substr($0, 2) + 0; if (t <= last && NR > 1 && seen) bad = 1; last = t; seen = 1}
        END {exit !(!bad && last > 1000)}' "$work/bus.vcd"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED: the time scale is not 100 ns, or the time stamps do not rise, or cover less than 100 us"
fi

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
