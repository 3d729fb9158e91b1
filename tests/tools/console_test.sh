#!/usr/bin/env bash
# console_test.sh [RUNNER...] KESTRO_HOOKED - Windows' console events, each landed at a chosen call and
# wait (KESTRO_TEST_EVENTS): Ctrl-C, Ctrl-Break and the console's close end the run as Ctrl-C does on
# Linux, with exit 130, the summary of the whole calls and whole files; two within a call drop it.
# A Windows kestro_hooked.exe runs under the runner given before it (Wine), on a console of its own.
# Ctrl-C is sent to that console (GenerateConsoleCtrlEvent), so that the handler runs on the console's
# own thread as on Windows, and the test requires that it was. Wine 8 will not send Ctrl-Break
# (GenerateConsoleCtrlEvent fails, ERROR_INVALID_HANDLE) and no program can send the close: those
# two are handed to the handler by a direct call, and the test says so where that happened.
set -u
hooked=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"
cd "$work" || exit 1

# Windows sends console events only to a process that has a console, and Wine gives a program one
# where its input is a terminal: script(1) gives each run one, its output still going to files.
if ! command -v script >/dev/null; then
    echo "skipped: script(1) is missing (Debian's bsdutils), so no program here has a console"
    exit 77
fi
on_console() { # OUT ERR COMMAND... - the command's status
    local out=$1 err=$2
    shift 2
    SHELL=/bin/bash script -qec "$(printf '%q ' "$@") >$out 2>$err" /dev/null </dev/null >/dev/null
}

# The runner may say that it cannot run programs here at all: then nothing ran.
"${hooked[@]}" --help >out 2>&1
if [[ $? == 77 ]]; then
    head -n 1 out
    exit 77
fi

# Ctrl-C must have come from the console; what was handed over directly is said.
sent() { # NAME ERR
    check "$1: Ctrl-C sent by the console, not handed over ($(grep '^kestro_hooked: C:' "$2"))" \
        bash -c '! grep -q "^kestro_hooked: C:" "$1"' sh "$2"
    grep '^kestro_hooked: ' "$2" | sed "s/^/note: $1: /"
}

# NAME | EVENTS | whole calls kept | the last words on stderr
while IFS='|' read -r name events kept said; do
    rm -f rec.device bus.vcd bus.gtkw
    on_console out err env KESTRO_TEST_EVENTS="$events" "${hooked[@]}" --repeat 0 --record rec.device --vcd bus.vcd \
        --scenario slow:40 41 05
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
    sent "$name" err.txt
done <<'CASES'
Ctrl-C inside call 3|3:4=C|3|kestro: interrupted after the call under way; kept the dump bus.vcd and the recording rec.device
Ctrl-Break inside call 3|3:4=BREAK|3|kestro: interrupted after the call under way; kept the dump bus.vcd and the recording rec.device
the console's close between calls|3=CLOSE|2|kestro: interrupted after the call under way; kept the dump bus.vcd and the recording rec.device
Ctrl-C, then Ctrl-Break, inside call 2|2:3=C 2:7=BREAK|1|kestro: interrupted twice: call 2, cut short, is dropped
CASES

# As on the real ports, where nothing cuts a call short: the second event ends the run at once, the
# recording cut back to its whole calls (SetEndOfFile), one there before never removed.
# NAME | EVENTS | whole calls the recording then holds (none: no file)
"${hooked[@]}" --repeat 2 --record two.device --scenario slow:40 41 05 >/dev/null 2>&1
while IFS='|' read -r name events kept; do
    rm -f real.device
    [[ $kept == none ]] || cp two.device real.device
    on_console out err env KESTRO_TEST_EVENTS="$events" "${hooked[@]}" --repeat 0 --record real.device \
        --scenario slow:40 41 05
    status=$?
    check "real ports, $name: exit 130 (got $status: $(tr -d '\r' <err | tail -n 1))" test "$status" = 130
    check "real ports, $name: it ends at once, with no summary" bash -c '! grep -q "^calls " out'
    if [[ $kept == none ]]; then
        check "real ports, $name: no recording left behind" test ! -e real.device
    else
        check "real ports, $name: it keeps what it held before" cmp -n "$(wc -c <two.device)" two.device real.device
        calls=$(grep -c ' -> ' real.device)
        check "real ports, $name: $kept whole calls (got $calls)" test "$calls" = "$kept"
        check "real ports, $name: it ends with a whole entry" bash -c 'tail -n 1 real.device | tr -d "\r" | grep -q " -> "'
    fi
    tr -d '\r' <err >err.txt
    sent "real ports, $name" err.txt
done <<'CASES'
Ctrl-C, then Ctrl-Break, inside call 3|3:2=HARDWARE 3:5=C 3:9=BREAK|4
Ctrl-C twice between calls|3=HARDWARE 3=C 3=C|4
Ctrl-C, then the close, inside call 1|1:1=HARDWARE 1:3=C 1:3=CLOSE|2
a new recording, Ctrl-C twice inside call 1|1:6=HARDWARE 1:6=C 1:7=C|none
CASES

verdict
