#!/usr/bin/env bash
# cli_test.sh [RUNNER...] KESTRO - the kestro host's exit codes and output, one table row a case.
# A Windows kestro.exe runs under the runner given before it (Wine).
set -u
kestro=("$@")
windows=false
[[ ${kestro[-1]} == *.exe ]] && windows=true
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
# KESTRO_CLI_PART=1 or 2 runs one of the table's two halves, so that two processes share it; unset,
# all of it. Each half keeps the files its own rows make.
part=${KESTRO_CLI_PART:-all} section=1
in_part() { [[ $part == all || $part == "$section" ]]; }

# The runner may say that it cannot run programs here at all: then nothing ran.
# Output goes through files, not pipes: a Wine server started by a run would hold a pipe open.
"${kestro[@]}" --help >"$tmp/out" 2>&1; status=$?
if [[ $status == 77 ]]; then
    head -n 1 "$tmp/out"
    exit 77
fi

# run_kestro ARGS...: kestro with ARGS. Under a heavy load a Wine start can fail with exit 1 and
# nothing of kestro's (every outcome of kestro prints): no output at all, or only Wine's own lines
# ("wine client error:0: recvmsg: Connection reset by peer"). Such a run is made once more, and said
# on the test's own output; the output kept is the second run's alone. Under Wine each run's output
# goes first to files of its own, then where the caller sent it, stdout and stderr still together
# where they were together.
exec 3>&1
run_kestro() {
    $windows || { "${kestro[@]}" "$@"; return; }
    local status attempt together=false
    [[ /dev/stdout -ef /dev/stderr ]] && together=true
    for attempt in 1 2; do
        if $together; then
            "${kestro[@]}" "$@" >"$tmp/run.out" 2>&1
            status=$?
            : >"$tmp/run.err"
        else
            "${kestro[@]}" "$@" >"$tmp/run.out" 2>"$tmp/run.err"
            status=$?
        fi
        ((status == 1)) && ! grep -qvhE '^wine(server)?( client error)?:' "$tmp/run.out" "$tmp/run.err" || break
        ((attempt == 1)) && echo "note: kestro.exe $* ended with exit 1 and nothing of its own (a failed Wine start?): run again" >&3
    done
    cat "$tmp/run.out"
    cat "$tmp/run.err" >&2
    return $status
}

# expect EXIT PATTERN ARGS...: exit status EXIT, and PATTERN (an extended regex, which may span lines)
# in stdout and stderr together.
expect() {
    in_part || return 0
    local want=$1 pattern=$2; shift 2
    local out status asan=${ASAN_OPTIONS-}
    # Under the sanitizers the leak check at exit doubles a start's cost: kept where kestro loads a
    # rehearsal library, which lives on in a host process; the tables' own process checks the rest.
    [[ -n $asan && " $* " == *" --library "* ]] && asan+=:detect_leaks=1
    ASAN_OPTIONS=$asan run_kestro "$@" >"$tmp/out" 2>&1; status=$?
    out=$(tr -d '\r' <"$tmp/out") # Windows programs end their lines with CR LF
    if [[ $status == "$want" && $out =~ $pattern ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s\n  wanted exit %s and /%s/, got exit %s:\n%s\n' "$*" "$want" "$pattern" "$status" "$out"
    fi
}

# An exchange with the echoing device, and each scenario's own result and status.
expect 0 $'request   01 01 41 05 48\nreply     01 01 41 05 48' 41 05
expect 0 'data      41 05' 4105
expect 0 $'request   01 01 4F AB FC\n' 4f ab # lower-case hex digits too
expect 1 'status    1: the device did not take' --scenario silent 41 05
expect 8 'status    4: ' --scenario absent 41 05
expect 2 'result    2: ' --scenario stall-request:2 41 05
expect 3 'result    3: ' --scenario stall-request:4 41 05
expect 4 'result    4: ' --scenario stall-request:5 41 05
expect 5 'result    5: ' --scenario stall-request:6 41 05
expect 6 'in phase 1 \(length bytes\)' --scenario stall-reply:2 41 05
expect 7 'in phase 2 \(reply bytes\)' --scenario stall-reply:3 41 05
expect 8 'in phase 3 \(checksum byte\)' --scenario stall-reply:5 41 05
expect 8 'status    4: ' --scenario bad-checksum 41 05
expect 0 'buffer    64 00' --scenario long-reply:255 41 05
expect 0 'reply     54 01 41 05 9B' --scenario length-mismatch 41 05
expect 0 'waits     5 5 5 5 5 5 2 5 5 5 5  \(status reads of each wait, wait 1 first\)' --scenario slow:4 41 05
expect 0 'buffer    78 00' $(printf '%0510d' 0) # the longest request; 120 bytes come back
# Long rows are a hex dump: 16 bytes a line behind their offset.
expect 0 $'request   0000  FE FE( 00){14}\n          0010 ( 00){16}\n' $(printf '%0510d' 0)
expect 0 $'\n          00F0 ( 00){16}\n          0100  00 FC\n' $(printf '%0510d' 0)
expect 0 $'data      0000  41( 00){15}\n(.*\n){6}          0070 ( 00){8}$' 41 $(printf '%0508d' 0)

# Every row of the report fits in 100 columns, whatever the device does. Under Wine, where a long
# exchange costs seconds, only the first two: the report is the same code, checked natively.
narrow_rows=0
expect_narrow() {
    in_part || return 0
    $windows && (((narrow_rows += 1) > 2)) && return 0
    run_kestro "$@" >"$tmp/out" 2>&1
    local widest
    widest=$(tr -d '\r' <"$tmp/out" | awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }')
    if ((widest <= 100)); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s\n  a row of %s characters:\n%s\n' "$*" "$widest" "$(cat "$tmp/out")"
    fi
}
for scenario in echo silent absent bad-checksum length-mismatch long-reply:255 stall-request:1 stall-request:3 \
    stall-reply:2 stall-reply:50 slow:200 slow:5152; do
    expect_narrow --scenario "$scenario" 41 $(printf '%0400d' 0)
done
expect_narrow --help
# Waits wrap 16 a row behind the number of the row's first wait, the wait after the checksum (5)
# and L1's (6) apart; the note under them stands where every continuation line does.
expect 0 $'waits        1     2    2    2    2    2    2    2    2    2    2    2    2    2    2    2    2\n            17  ' \
    --scenario long-reply:200 41
expect 0 $'\n            97     2    2    2    2    2    2    2    2    2    2    2    2\n          \\(status reads of each wait, a row from the wait numbered at its left\\)\nresult' \
    --scenario long-reply:200 41

# The report carries the decoder's notes, in its words. (Under Wine, whose starts cost most, the
# last row alone: the report is the same code.)
$windows || expect 0 $'reply     54 01 41 05 9B\nnote      L1 54 differs from L2 01: accepted, it enters only the checksum\nwaits' \
    --scenario length-mismatch 41 05
$windows || expect 0 $'\nnote      the reply declares 256 bytes, over 120: the host keeps 100, then reads a checksum\nwaits' \
    --scenario long-reply:255 41
expect 8 $'\nnote      the reply declares 256 bytes, over 120: the host keeps 100, then reads a checksum\nnote      every byte read FF: no device on the port, or an unpowered one\nwaits' \
    --scenario absent 41

# A dated request: N grows from 1 to 7 and the stamp is echoed back.
expect 0 $'request   06 06 72 (.. ){6}..\nstamp     [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} local\n' 72
expect 0 'buffer    07 00' 72
# Under a fixed clock, each dated command's stamp line reads its own place in the frame.
if ! $windows; then
    plain=("${kestro[@]}")
    # libfaketime is preloaded; a sanitizer build must be told to allow that.
    kestro=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$(dirname "$0")/../harness/fixed_clock.sh" "${plain[@]}")
    for code in 22 70 71; do
        expect 0 $'request   07 07 '$code$' 05 0F 09 04 07 EF 07 ..\nstamp     2031-07-04 09:15 local\n' $code 05
    done
    expect 0 $'request   06 06 72 0F 09 04 07 EF 07 ..\nstamp     2031-07-04 09:15 local\n' 72
    kestro=("${plain[@]}")
fi

# No port access here. Linux refuses the grant before any port is touched; on Windows (and Wine)
# the first port instruction faults, and kestro.exe turns that into one line and exit 69.
if $windows; then
    # That line alone: no report row comes before it.
    expect 69 '^kestro: this process has no I/O-port permission for 0x278-0x27A; a port-access driver must grant it$' \
        --hardware 41
else
    expect 69 'no access to ports 0x278-0x27A: (ioperm: |this kernel has no ioperm at all \(ENOSYS\))' --hardware 41
fi

# Bad command lines: exit 64, one line on stderr and where to read more, nothing on stdout, and
# nothing sent (any port access without the simulated device would crash it).
expect_usage() {
    in_part || return 0
    local pattern=$1; shift
    local err out status
    run_kestro "$@" >"$tmp/out" 2>"$tmp/err"; status=$?
    out=$(tr -d '\r' <"$tmp/out") err=$(tr -d '\r' <"$tmp/err")
    if [[ $status == 64 && -z $out && $(wc -l <<<"$err") == 2 ]] && grep -qE -- "^kestro: $pattern" <<<"$err" &&
        [[ $(tail -n 1 <<<"$err") == "try 'kestro --help'" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s\n  wanted exit 64 and one line /%s/, got exit %s:\n%s\n' "$*" "$pattern" "$status" "$err"
    fi
}
# Bad hex in the script reader's words, the pair that is wrong named. (Under Wine the first two.)
expect_usage "'4' is not a hex byte \\(two hex digits, 00 to FF\\)$" 4
expect_usage "'5' in '415' is not a hex byte \\(two hex digits, 00 to FF\\)$" 415
if ! $windows; then
    expect_usage "'zz' is not a hex byte \\(two hex digits, 00 to FF\\)$" zz
    expect_usage "'0x' in '0x41' is not a hex byte \\(two hex digits, 00 to FF\\)$" 0x41
    expect_usage "'0G' is not a hex byte \\(two hex digits, 00 to FF\\)$" 41 0G
fi
expect_usage 'no command code given'
expect_usage 'no command code given' --scenario echo
expect_usage 'the request has 256 bytes; at most 255 fit' $(printf '%0512d' 0)
expect_usage "unknown scenario 'nope'" --scenario nope 41
expect_usage "unknown scenario 'slient'; did you mean 'silent'\\?" --scenario slient 41
# A known name whose number is missing or wrong is told the number it needs.
expect_usage '--scenario slow:x: slow:K needs K from 0 to 5152$' --scenario slow:x 41
expect_usage '--scenario stall-reply: stall-reply:K needs K from 1 to 123$' --scenario stall-reply 41
# A stall past this request's exchange could never act: refused with the range that fits.
expect_usage '--scenario stall-request:7 would never act: a request of 2 bytes takes stall-request:K with K from 1 to 6 \(its 5 frame bytes and the wait after them\)$' \
    --scenario stall-request:7 41 05
expect_usage '--scenario stall-reply:6 would never act: a request of 2 bytes takes stall-reply:K with K from 1 to 5 ' \
    --scenario stall-reply:6 41 05
expect 5 'result    5: ' --scenario stall-request:6 41 05
expect 8 'result    8: ' --scenario stall-reply:5 41 05
# Numbers out of range are told their range; the bounds themselves are taken.
expect_usage '--scenario stall-request:0: stall-request:K needs K from 1 to 259$' --scenario stall-request:0 41
expect_usage '--scenario stall-request:260: stall-request:K needs K from 1 to 259$' --scenario stall-request:260 41
expect_usage '--scenario stall-reply:124: stall-reply:K needs K from 1 to 123$' --scenario stall-reply:124 41
expect_usage '--scenario long-reply:119: long-reply:L2 needs L2 from 120 to 255$' --scenario long-reply:119 41
expect_usage '--scenario long-reply:5: long-reply:L2 needs L2 from 120 to 255$' --scenario long-reply:5 41
expect_usage '--scenario long-reply:256: long-reply:L2 needs L2 from 120 to 255$' --scenario long-reply:256 41
expect_usage '--scenario slow:-1: slow:K needs K from 0 to 5152$' --scenario slow:-1 41
expect 0 'buffer    64 00' --scenario long-reply:120 41
expect 5 'result    5: ' --scenario stall-request:259 $(printf '%0510d' 0)
expect 8 'in phase 3' --scenario stall-reply:123 41 $(printf '%0238d' 0) # 120 echoed: byte 123 is the sum
# The usage, with the ranges, only when asked for.
expect 0 $'^usage: kestro .*\n.*long-reply\[:L2\] \(L2 from 120 to 255\)' --help
expect_usage '--scenario needs a value' 41 --scenario
expect_usage "unknown option '--bogus'" --bogus 41
# Refused beside --version and --help too: nothing on the command line is dropped.
expect_usage "unknown option '--bogus'" --version --bogus
$windows || expect_usage "unknown option '--bogus'" --help --bogus
# An abbreviation that fits two options names both.
expect_usage "option '--v' is ambiguous: --version or --vcd$" --v 41
$windows || expect_usage "option '--h' is ambiguous: --help or --hardware$" --h 41
# An empty value (an unset variable in a script) or an option given twice is refused, not dropped.
# (Under Wine, whose starts cost most, one option: the parser is the same code.)
options=(--device --record --vcd --library --scenario)
$windows && options=(--device)
for option in "${options[@]}"; do
    expect_usage "$option needs a value, and was given an empty one$" "$option=" 41
    expect_usage "$option needs a value, and was given an empty one$" "$option" "" 41
done
expect_usage "--scenario is given twice \\('silent', then 'absent'\\): give it once$" --scenario silent --scenario absent 41
for n in 1000000001 -1 4294967297; do
    $windows && [[ $n != 1000000001 ]] && continue
    expect_usage "--repeat takes N from 0 to 1000000000 \\(0: until interrupted\\), found '$n'$" --repeat $n 41
done
expect_usage "--vcd -: the dump goes to a file, since the report is on standard output: name a file$" --vcd - 41
expect_usage "--hardware takes no value" --hardware=yes 41
expect_usage "unknown option '-x'" -x 41
section=2
# GNU conventions: --name=value, -- before the request, --version, and a lost report is an error.
expect 1 $'^device    simulated, silent\n' --scenario=silent 41
expect 0 $'^device    simulated, echo\nrequest   00 00 41 41' -- 41
version=$(sed -n 's/^project(Kestro VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
expect 0 "^kestro ${version//./\\.}\$" --version
expect_lost_report() { # ARGS: stdout is /dev/full; exit 74 and one line on stderr
    in_part || return 0
    "${kestro[@]}" "$@" >/dev/full 2>"$tmp/err"; local status=$?
    local err
    err=$(tr -d '\r' <"$tmp/err")
    local what="the report"
    [[ $1 == --help ]] && what="the help"
    if [[ $status == 74 && $err =~ ^kestro:\ cannot\ write\ $what:\ [^$'\n']+$ ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro %s >/dev/full\n  wanted exit 74 and one line, got exit %s: %s\n' "$*" "$status" "$err"
    fi
}
expect_lost_report 41 05
expect_lost_report --help
# The dump goes to a regular file, its GTKWave save file beside it never onto the dump or a file
# kestro did not write; each refused before the exchange.
if in_part; then
    : >"$tmp/coll.gtkw"
    echo "a user's notes" >"$tmp/notes.gtkw"
    "${kestro[@]}" --vcd "$tmp/mine.vcd" 41 >/dev/null 2>&1 # a save file kestro wrote may be written again
fi
expect 64 "^kestro: --vcd $tmp/coll.gtkw: its GTKWave save file would be the dump itself: name the dump FILE.vcd\$" --vcd "$tmp/coll.gtkw" 41
expect 64 "^kestro: --vcd $tmp/notes.vcd: its GTKWave save file $tmp/notes.gtkw is there and was not written by kestro, which would overwrite it: move it, or name another dump\$" --vcd "$tmp/notes.vcd" 41
$windows || expect 64 '^kestro: --vcd /dev/null: not a regular file; the dump goes to a file of its own$' --vcd /dev/null 41
expect 64 "^kestro: --vcd $tmp: not a regular file; the dump goes to a file of its own\$" --vcd "$tmp" 41
expect 0 'result    0: ' --vcd "$tmp/mine.vcd" 41
if in_part; then
    if [[ $(cat "$tmp/notes.gtkw") == "a user's notes" && ! -e "$tmp/notes.vcd" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1)); echo "FAILED: a refused --vcd touched the user's file or made a dump"
    fi
fi
expect_usage '--library needs a value' 41 --library
expect_usage '--scenario, --device and --hardware exclude each other' --hardware --scenario silent 41
expect_usage '--vcd needs a value' 41 --vcd
expect_usage '--vcd needs the simulated bus; --hardware has none' --hardware --vcd bus.vcd 41

# A device script runs; a bad one is refused whole, with where and what was expected, before any
# exchange (exit 64, its one line on stderr, nothing on stdout).
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
expect 0 $'device    simulated, script .*rehearsal.device, line 9: 41 05 -> reply 41 05\nrequest   01 01 41 05 48\n' \
    --device "$examples/rehearsal.device" 41 05
expect 7 'reply     02 02 AA BB' --device "$examples/rehearsal.device" 61
# Under Wine, where every start of kestro.exe costs a good part of a second, only the first few:
# the reader's messages are the same code, read natively.
# expect_device_refused FILE ERROR CASE: kestro --device FILE exits 64 with "kestro: ERROR" alone on
# stderr and nothing on stdout; CASE names it where not.
expect_device_refused() {
    run_kestro --device "$1" 41 >"$tmp/out" 2>"$tmp/err"; local status=$?
    local err
    err=$(tr -d '\r' <"$tmp/err")
    if [[ $status == 64 && $err == "kestro: $2" && ! -s $tmp/out ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: %s\n  wanted exit 64 and kestro: %s\n  got exit %s: %s\n' "$3" "$2" "$status" "$err"
    fi
}
bad_scripts=0
expect_bad_script() { # SCRIPT MESSAGE: the message after "kestro: FILE:", exactly
    in_part || return 0
    $windows && (((bad_scripts += 1) > 3)) && return 0
    printf '%b' "$1" >"$tmp/bad.device"
    expect_device_refused "$tmp/bad.device" "$tmp/bad.device:$2" "script $(printf %q "$1")"
}
expect_bad_script '4105 -> echo' "1:1: expected a request byte (two hex digits), '??' for any byte or '*' for any rest, found '4105'"
expect_bad_script '# fine\n41 05 reply 41' "2:7: expected a request byte (two hex digits), '??' for any byte or '*' for any rest, found 'reply'; is '->' missing before the answer?"
expect_bad_script '-> echo' "1:1: expected a request: its bytes, command code first, 'none' or 'default', found '->'"
expect_bad_script '41 * 05 -> echo' "1:6: expected '->' after '*', which must end the request, found '05'"
expect_bad_script '41 05' "1:6: expected '->' between the request and its answers, found the end of the line"
expect_bad_script '41 -> bogus' "1:7: expected an answer: echo, reply BYTES, frame BYTES, or one of silent, absent, bad-checksum, length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, slow:K, found 'bogus'"
expect_bad_script '41 -> stall-request:0' "1:7: stall-request:K needs K from 1 to 259, found 'stall-request:0'"
expect_bad_script '41 -> echo\r\n41 -> reply\r\n' "2:12: expected the reply's bytes (two hex digits each), found the end of the line"
# No answer acts before the bytes that tell its request apart have come: it would answer others too.
expect_bad_script '42 -> silent\ndefault -> echo' "1:7: silent acts before frame byte 1 has been taken, but this rule's request is known only from frame byte 3 on: use stall-request:4 or later, '*' as the request, or a recording"
# Control bytes are refused where they stand, and bytes a terminal cannot show are escaped.
expect_bad_script '41 -> e\0cho' '1:8: expected text, found the control byte \x00'
expect_bad_script '41 -> echo\x1b[2J' '1:11: expected text, found the control byte \x1B'
expect_bad_script '41 -> echo\x7f' '1:11: expected text, found the control byte \x7F'
expect_bad_script '41 -> \xff\xfe' "1:7: expected an answer: echo, reply BYTES, frame BYTES, or one of silent, absent, bad-checksum, length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, slow:K, found '\\xFF\\xFE'"
expect_bad_script '\xef\xbb\xbf41 -> nonsense' "1:7: expected an answer: echo, reply BYTES, frame BYTES, or one of silent, absent, bad-checksum, length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, slow:K, found 'nonsense'"
expect_bad_script '41 -> echo,' "1:12: expected an answer: echo, reply BYTES, frame BYTES, or one of silent, absent, bad-checksum, length-mismatch, long-reply:L2, stall-request:K, stall-reply:K, slow:K, found the end of the line"
expect_bad_script '41 -> reply' "1:12: expected the reply's bytes (two hex digits each), found the end of the line"
expect_bad_script '41 -> reply l1=G0 01' "1:13: expected l1=HH, the first length byte in two hex digits, found 'l1=G0'"
expect_bad_script '41 -> reply 41 0' "1:16: '0' is not a hex byte (two hex digits, 00 to FF)"
expect_bad_script '41 05 -> reply 41 0G' "1:19: '0G' is not a hex byte (two hex digits, 00 to FF)"
expect_bad_script 'defualt -> echo' "1:1: expected a request byte (two hex digits), '??' for any byte or '*' for any rest, found 'defualt'; did you mean 'default'?"
expect_bad_script "41 -> reply$(printf ' 00%.0s' $(seq 257))" '1:781: a reply holds at most 256 bytes; this is byte 257'
expect_bad_script '41 05 -> slow:10' "1:10: slow:10 acts from the first wait, before this rule's request is known (from frame byte 4 on): write '* -> slow:10' to slow every request, or record the exchange"
expect_bad_script '41 05 -> stall-request:7' '1:10: stall-request:7 would never act: a request of 2 bytes takes stall-request:K with K from 1 to 6 (its 5 frame bytes and the wait after them)'
expect_bad_script '41 -> stall-reply' "1:7: stall-reply:K needs K from 1 to 123, found 'stall-reply'"
expect_bad_script 'default -> echo\ndefault -> silent' "2:1: expected one default only; this script has one already, found 'default'"
expect_usage '--scenario, --device and --hardware exclude each other' --device "$examples/rehearsal.device" --scenario echo 41
# A script that is no regular file, or too large for one, is refused before it is read.
expect_file() { # FILE MESSAGE: exit 64 and "kestro: FILE: MESSAGE" alone
    in_part || return 0
    expect_device_refused "$1" "$1: $2" "--device $1"
}
expect_file /nonexistent/no-such.device 'cannot be read: No such file or directory'
expect_file "$tmp" 'not a regular file'
head -c $((1024 * 1024 + 1)) /dev/zero | tr '\0' '#' >"$tmp/large.device"
expect_file "$tmp/large.device" 'larger than 1 MiB, which no device script needs'
if ! $windows; then
    expect_file /dev/zero 'not a regular file'
    mkfifo "$tmp/fifo.device"
    expect_file "$tmp/fifo.device" 'not a regular file' # a FIFO with no writer would block the read
fi
printf '\xef\xbb\xbf41 -> reply 99\r\n' >"$tmp/notepad.device" # as Notepad saves it
expect 0 'reply     00 00 99 99' --device "$tmp/notepad.device" 41

# kestro says which rule answered: by its line, the default, or the built-in echo.
printf '# h\n\n41 05   -> stall-request:5\n* ->  stall-reply:9  # past short replies\n' >"$tmp/h.device"
expect 4 $'^device    simulated, script .*h.device, line 3: 41 05 -> stall-request:5\n' --device "$tmp/h.device" 41 05
# A stall whose place is known only at run time, and that found none, is named.
expect 0 $'^kestro: call 1: stall-reply:9 found no place in a reply frame of 5 bytes, so it did not act\ndevice    simulated, script .*h.device, line 4: \\* -> stall-reply:9\n' \
    --device "$tmp/h.device" 41 06
expect 7 'result    7: ' --device "$tmp/h.device" 41 01 02 03 04 05 06
printf '41 -> reply 01\ndefault -> bad-checksum\n' >"$tmp/d.device"
expect 8 $'^device    simulated, script .*d.device, line 2: default -> bad-checksum\n' --device "$tmp/d.device" 42
printf '41 -> reply 01\n' >"$tmp/e.device"
expect 0 $'^device    simulated, script .*e.device: no rule matched, so the built-in echo\n' --device "$tmp/e.device" 42
# What the library kept, by the status: the request after status 1 or in phase 1, else the reply.
expect 8 $'buffer    00 04\nstatus    4: .*\nkept      41 05\n          \\(the reply\'s bytes, whose checksum is wrong, from buffer index 2\\)$' \
    --scenario bad-checksum 41 05
expect 3 $'kept      05 07 08\n          \\(the request after its command code, from buffer index 2\\)$' \
    --scenario stall-request:4 41 05 07 08
expect 6 $'kept      07 08\n          \\(the request from its third byte, from buffer index 3\\)$' \
    --scenario stall-reply:2 41 05 07 08
expect 7 $'kept      05 07\n          \\(the reply bytes that came after the first, from buffer index 3\\)$' \
    --scenario stall-reply:6 41 05 07 08
expect 8 $'in phase 3 .*\nkept      05 07\n          \\(the reply bytes that came after the first, from buffer index 3\\)$' \
    --scenario stall-reply:6 41 05 07
expect 8 $'kept      0000  41( 00){15}\n(.*\n){5}          0060  00 00 00 00\n          \\(the reply\'s bytes' \
    --scenario bad-checksum 41 $(printf '%0198d' 0)
# A dated request past 249 bytes: the length wraps, as the library is built to, and kestro says so.
expect 0 $'warning   N = 250 and the 6 stamp bytes make 256, past 255: the length byte wraps, so the frame\n          says N = 0 and carries 0 request bytes; a dated request holds at most 249 bytes\nrequest   FF FF FE\n' \
    $(printf '72 %.0s' $(seq 250))
expect 0 $'says N = 3 and carries 3 request bytes' 70 $(printf '%0504d' 0)
expect 0 $'says N = 1 and carries 1 request byte; a dated request' 70 $(printf '%0500d' 0)

# Record with the recorder library, then replay the recording as a device script.
expect 7 'result    7: ' --record "$tmp/recorded.device" --scenario stall-reply:3 41 05
expect 0 'result    0: ' --record "$tmp/recorded.device" 41 06
expect 7 $'reply     01 01\n.*result    7: ' --device "$tmp/recorded.device" 41 05
expect 0 $'reply     01 01 41 06 49\n' --device "$tmp/recorded.device" 41 06
# The recording says how much of its time-out the slowest wait used: a timed-out one all of it.
expect 1 'result    1: ' --record "$tmp/timed-out.device" --scenario silent 41
expect 0 'result    0: ' --record "$tmp/slow.device" --scenario slow:200 41
if in_part; then
    # And every wait longer than the quick answer, at its place: a time-out where it fell.
    if grep -qx '# slowest wait: 5152 of 5152 status reads, 51 of 51 delay units' "$tmp/timed-out.device" &&
        grep -qx '# slowest wait: 201 of 5152 status reads, 2 of 51 delay units' "$tmp/slow.device" &&
        grep -qx '41 -> stall-request:1 waits 1:timeout' "$tmp/timed-out.device" &&
        grep -qx '41 -> frame 00 00 41 41 waits 1:201 2:201 3:201 4:201 5:201 7:201 8:201 9:201' "$tmp/slow.device"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: the recordings' waits: $(grep -hv '^#' "$tmp/timed-out.device" "$tmp/slow.device")"
    fi
fi
# The replay keeps the timing: each wait takes the status reads it took, wait W in the report the
# recording's W (the sixth, for L1, the quick answer's 2: the device was ready once the fifth ended).
expect 0 $'waits     201 201 201 201 201 2 201 201 201  \(status reads of each wait, wait 1 first\)\n' --device "$tmp/slow.device" 41
# Each call of kestro is one call of the recording: the one recorded for its request replays.
expect 0 'result    0: ' --record "$tmp/customer.device" 41 05
expect 1 'result    1: ' --record "$tmp/customer.device" --scenario silent 72
expect 1 $'device    simulated, script .*customer.device, recorded call 2 of 2\n.*result    1: ' \
    --device "$tmp/customer.device" 72
expect 0 $'recorded call 1 of 2\n.*result    0: ' --device "$tmp/customer.device" 41 05
# --record adds only to a recording or a new file: a hand-written script is refused, untouched.
printf '41 05 -> reply 01\n' >"$tmp/mixed.device"
cp "$tmp/mixed.device" "$tmp/mixed.before"
expect 64 "^kestro: $tmp/mixed.device is not a recording \\(its first line is not 'recording'\\), and --record would add to it behind its rules: name a new file$" \
    --record "$tmp/mixed.device" 41 05
# The recorder library, told the same file, records nothing and says so; the call still runs.
KESTRO_RECORD=$tmp/mixed.device expect 0 \
    "Kestro: recorder: $tmp/mixed.device is not a recording \\(its first line is not 'recording'\\); the exchanges are not recorded: name a new file in KESTRO_RECORD" \
    --library "$(dirname "${kestro[-1]}")/recorder/$($windows && echo Kestro.dll || echo libKestro.so)" 41 05
if in_part && ! cmp -s "$tmp/mixed.device" "$tmp/mixed.before"; then
    failed=$((failed + 1))
    echo "FAILED: a hand-written script given to --record or KESTRO_RECORD was changed"
fi
# A recording with no folder to go in is refused before the exchange (64), and so is one that
# cannot be written there (73; nothing is made in /proc, even by root), with the system's reason.
expect 64 '^kestro: --record /nonexistent/recorded.device: there is no folder /nonexistent to write it in$' \
    --record /nonexistent/recorded.device 41 05
# (Under Wine the C runtime's words may differ: any reason.)
enoent='No such file or directory'
$windows && enoent='[^'$'\n'']+'
expect 73 "^kestro: cannot write /proc/recorded.device: its folder /proc takes no new file: $enoent\$" \
    --record /proc/recorded.device 41 05
# The recorder library, told such a file by its host, says why once; the call still runs. On
# Windows the reason is FormatMessageA's, here Wine's words for ERROR_FILE_NOT_FOUND (Windows'
# own are "The system cannot find the file specified").
reason='No such file or directory'
$windows && reason='File not found'
KESTRO_RECORD=/proc/recorded.device expect 0 \
    $'Kestro: recorder: cannot append to /proc/recorded.device: '"$reason"$'; the exchanges are not recorded\n' \
    --library "$(dirname "${kestro[-1]}")/recorder/$($windows && echo Kestro.dll || echo libKestro.so)" 41 05

# The simulator library without a usable script: a silent device (result 1, the exit status), and
# one line saying why.
folder=$(dirname "${kestro[-1]}")
simulator=$folder/simulator/libKestro.so
$windows && simulator=$folder/simulator/Kestro.dll
KESTRO_DEVICE=/nonexistent/none.device expect 1 \
    'Kestro: simulator: /nonexistent/none.device: cannot be read: No such file or directory; the device stays silent' \
    --library "$simulator" 41
printf '41 -> nonsense\n' >"$tmp/nonsense.device"
KESTRO_DEVICE=$tmp/nonsense.device expect 1 "Kestro: simulator: $tmp/nonsense.device:1:7: expected an answer" \
    --library "$simulator" 41
KESTRO_DEVICE=$examples/rehearsal.device expect 0 $'result    0: .*\ndata      41 05' --library "$simulator" 41 05
# What was asked of the simulated bus that a library with a device of its own never used is said
# (exit 64), and no empty dump is written.
KESTRO_DEVICE=$examples/rehearsal.device expect 64 \
    "kestro: --scenario bad-checksum did nothing: .*simulator.* answered from a device of its own, not the simulated bus, and no dump was written" \
    --library "$simulator" --scenario bad-checksum --vcd "$tmp/lib.vcd" 41
if in_part; then
    if [[ ! -e $tmp/lib.vcd ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: an empty dump"; fi
fi
# Without KESTRO_DEVICE the simulator library reads Kestro.device beside itself, wherever it is run.
if in_part; then
    mkdir -p "$tmp/beside"
    cp "$simulator" "$tmp/beside/"
    printf '41 -> reply 99\n' >"$tmp/beside/Kestro.device"
fi
KESTRO_DEVICE= expect 0 $'result    0: .*\ndata      99' --library "$tmp/beside/$(basename "$simulator")" 41
# Such a library answers from its own device: kestro says so, and shows no bus it did not see.
KESTRO_DEVICE=$examples/rehearsal.device expect 0 $'^device    the library\'s own \(.*simulator.*\)\nresult    0: ' \
    --library "$simulator" 41 05
# --record needs the recorder: another library records nothing, which is said after the exchange.
KESTRO_DEVICE=$examples/rehearsal.device expect 64 \
    $'result    0: .*\nkestro: .*simulator.* recorded nothing in .*none.device: --record needs the recorder library' \
    --library "$simulator" --record "$tmp/none.device" 41 05

# The GTKWave save file is named from the dump's own name, whatever dots its folder has.
if in_part; then
    mkdir -p "$tmp/dir.v2"
    "${kestro[@]}" --vcd "$tmp/dir.v2/bus.vcd" 41 >/dev/null 2>&1
    if [[ -s $tmp/dir.v2/bus.vcd && -s $tmp/dir.v2/bus.gtkw && ! -e $tmp/dir.gtkw ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: --vcd dir.v2/bus.vcd did not leave dir.v2/bus.gtkw beside it: $(ls "$tmp" "$tmp/dir.v2")"
    fi
fi

# A dump with no folder to go in is refused before the exchange, and so is one that cannot be
# written there: it is written as the calls end.
expect 64 '^kestro: --vcd /nonexistent/bus.vcd: there is no folder /nonexistent to write it in$' \
    --vcd /nonexistent/bus.vcd 41 05
expect 73 "^kestro: cannot write /proc/bus.vcd: its folder /proc takes no new file \\(/proc/bus.vcd.partial, where it grows until it is whole\\): $enoent\$" \
    --vcd /proc/bus.vcd 41 05

# The library comes from beside kestro, never from the current folder: a kestro without its library
# beside it does not load the one planted where it is run.
if in_part; then
    mkdir -p "$tmp/alone" "$tmp/planted"
    cp "${kestro[-1]}" "$tmp/alone/"
    cp "$simulator" "$tmp/planted/"
    (cd "$tmp/planted" && "${kestro[@]:0:${#kestro[@]}-1}" "$tmp/alone/$(basename "${kestro[-1]}")" 41 05) \
        >"$tmp/out" 2>&1; status=$?
    if [[ $status == 69 ]] && grep -q 'cannot load the library' "$tmp/out"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: kestro with no library beside it, run where one was planted: exit %s\n%s\n' "$status" \
            "$(cat "$tmp/out")"
    fi
fi

# A library that is missing, or is not this one.
expect 69 'cannot load the library: .*no-such-file.so' --library /nonexistent/no-such-file.so 41
if $windows; then
    other='C:\windows\system32\kernel32.dll'
    # A bare name is the file beside kestro.exe, never one the search order finds (System32 here).
    expect 69 'cannot load the library: [A-Z]:.*[\\]kernel32.dll: LoadLibrary failed with error 126' --library kernel32.dll 41
else
    other=$(ldd "${kestro[-1]}" | awk '/libc\.so/ {print $3}')
fi
expect 69 'has no fm_kestro' --library "$other" 41

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
