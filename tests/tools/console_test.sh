#!/usr/bin/env bash
# console_test.sh [RUNNER...] KESTRO_HOOKED - Windows' console events, each handed to kestro's console
# handler at a chosen call and wait (KESTRO_TEST_EVENTS): Ctrl-C, Ctrl-Break and the console's close
# end the run as Ctrl-C does on Linux, with exit 130, the summary of the whole calls and whole files;
# two within a call drop it. A Windows kestro_hooked.exe runs under the runner given before it (Wine).
set -u
hooked=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"
cd "$work" || exit 1

# The runner may say that it cannot run programs here at all: then nothing ran.
"${hooked[@]}" --help >out 2>&1
if [[ $? == 77 ]]; then
    head -n 1 out
    exit 77
fi

# NAME | EVENTS | whole calls kept | the last words on stderr
while IFS='|' read -r name events kept said; do
    rm -f rec.device bus.vcd bus.gtkw
    KESTRO_TEST_EVENTS=$events "${hooked[@]}" --repeat 0 --record rec.device --vcd bus.vcd --scenario slow:40 41 05 \
        >out 2>err
    status=$?
    tr -d '\r' <out >out.txt
    tr -d '\r' <err >err.txt
    calls=$(grep -c ' -> ' rec.device 2>/dev/null)
    check "$name: exit 130 (got $status: $(tail -n 2 err.txt))" test "$status" = 130
    check "$name: the summary of $kept calls, interrupted ($(head -n 1 out.txt))" \
        grep -qE "^calls +$kept in .*, then interrupted$" out.txt
    check "$name: the recording holds $kept whole calls (got ${calls:-none})" test "${calls:-0}" = "$kept"
    check "$name: the dump and its save file whole, in place" \
        bash -c '[[ -s bus.vcd && -s bus.gtkw && ! -e bus.vcd.partial ]] && tail -n 1 bus.vcd | tr -d "\\r" | grep -qx 0s'
    check "$name: it says so ($(tail -n 1 err.txt))" grep -qF "$said" err.txt
done <<'CASES'
Ctrl-C inside call 3|3:4=C|3|kestro: interrupted after the call under way; kept the dump bus.vcd and the recording rec.device
Ctrl-Break inside call 3|3:4=BREAK|3|kestro: interrupted after the call under way; kept the dump bus.vcd and the recording rec.device
the console's close between calls|3=CLOSE|2|kestro: interrupted after the call under way; kept the dump bus.vcd and the recording rec.device
Ctrl-C, then Ctrl-Break, inside call 2|2:3=C 2:7=BREAK|1|kestro: interrupted twice: call 2, cut short, is dropped
CASES

verdict
