#!/usr/bin/env bash
# decoder_agreement.sh KESTRO SOURCE - the decoder's summary agrees with the library on any exchange:
# seeded random requests (plain and dated) against random scenarios and device scripts (every fault
# at every place, slow devices at the burst edges, absent and silent ones, random reply frames), each
# dumped with kestro --vcd and decoded by the real sigrok-cli. The decoder's result code must be
# kestro's exit status, with the status kestro printed for result 8. Then a soak of random answers
# a seed, silent, absent and slow ones among them: the decoder's rows are kestro's JSON lines, call
# for call, result for result and wait for wait. Two seeds a run, each printed; KESTRO_SEED=N replays one.
set -u
kestro=$1
export SIGROKDECODE_DIR=$2/decoders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
source "$(dirname "$0")/../harness/sigrok.sh"

# Every draw is made in this shell, never in a $(...) subshell: bash seeds each subshell's RANDOM
# anew, so that a draw there would not follow the seed and KESTRO_SEED would not replay the run.
hex_bytes() { # COUNT: that many random bytes, in $hex
    local i byte
    hex=
    for ((i = 0; i < $1; i++)); do printf -v byte ' %02X' $((RANDOM % 256)); hex+=$byte; done
    hex=${hex# }
}

# One random exchange: its request and device as kestro arguments.
random_args() {
    local n code
    n=$((1 + (RANDOM % 10 == 0 ? 0 : 1 + RANDOM % 24))) # the command code alone one time in ten
    case $((RANDOM % 5)) in
    0) code=72 ;; 1) printf -v code '%02X' $((0x70 + RANDOM % 2)) ;; *) printf -v code '%02X' $((RANDOM % 256)) ;;
    esac
    hex_bytes $((n - 1))
    request="$code $hex"
    local sent=$n
    [[ $code == 22 || $code == 70 || $code == 71 || $code == 72 ]] && sent=$((n + 6))
    local echo_frame=$(((sent < 120 ? sent : 120) + 3))
    local slow=(1 2 100 101 102 103 201 202 203 5151 5152)
    local answer
    case $((RANDOM % 13)) in
    0) answer=echo ;;
    1) answer=absent; ((RANDOM % 2)) && answer=silent ;;
    2 | 3) answer=stall-request:$((1 + RANDOM % (sent + 4))) ;;
    4 | 5) answer=stall-reply:$((1 + RANDOM % echo_frame)) ;;
    6) answer=bad-checksum ;;
    7) answer=long-reply:$((120 + RANDOM % 136)) ;;
    8) answer=length-mismatch ;;
    9) answer=slow:${slow[RANDOM % ${#slow[@]}]} ;;
    10) answer=script-ff ;;
    *) answer=script ;;
    esac
    if [[ $answer == slow:51* ]]; then
        request=$code # every wait near its time-out: keep the exchange short
    fi
    if [[ $answer == script-ff ]]; then
        # Three bytes of FF, then nothing: the fewest that tell of no device on the port.
        printf '* -> frame FF FF FF\n' >"$work/random.device"
        args=(--device "$work/random.device" $request)
    elif [[ $answer == script ]]; then
        # A reply frame of random bytes: any L1 and L2, cut anywhere, long ones cut to 100.
        local l2=$((RANDOM % 3 == 0 ? RANDOM % 256 : RANDOM % 12))
        local frame
        printf -v frame '%02X %02X' $((RANDOM % 4 == 0 ? RANDOM % 256 : l2)) $l2
        hex_bytes $((RANDOM % (l2 + 5)))
        frame+=" $hex"
        printf '* -> frame %s\n' "$frame" >"$work/random.device"
        args=(--device "$work/random.device" $request)
    else
        args=(--scenario "$answer" $request)
    fi
}

# Agreement for one exchange: kestro's exit status and status against the decoder's summary.
# Agreement for one exchange: kestro's exit status and status against the decoder's summary. The
# bytes are compared for every exchange at once, by one Python run (see checked).
exchanges=0 agrees=() said=()
check() {
    local k=$exchanges
    exchanges=$((exchanges + 1))
    "$kestro" --vcd "$work/bus.vcd" "${args[@]}" >"$work/$k.report" 2>&1
    local status=$?
    if ((status > 8)); then
        failed=$((failed + 1))
        printf 'FAILED: kestro %s exited %s (seed %s)\n%s\n' "${args[*]}" "$status" "$seed" "$(cat "$work/$k.report")"
        return
    fi
    local want=$status
    ((status == 8)) && want="8 (status $(awk '/^status / { print $2 + 0 }' "$work/$k.report"))"
    # Idle stretches read shortened: the result does not hang on them, and the many time-outs of
    # slow:5151 read whole would cost a second each.
    kestro_rows "$work/bus.vcd" "$work/$k.out" "$work/$k.err" -I vcd:compress=1000
    local got
    got=$(sed -n 's/^kestro-1: .*: result \([0-9]\( (status [0-9])\)\{0,1\}\): .*/\1/p' "$work/$k.out")
    # And the same notes: L1 differing from L2, a reply cut to 100, every byte FF.
    local notes_kestro notes_decoder
    notes_kestro=$(sed -n 's/^note      //p' "$work/$k.report" | sort)
    notes_decoder=$(sed -n 's/^kestro-1: \(L1 .. differs from L2 .*\|the reply declares .*\|every byte read FF.*\)$/\1/p' \
        "$work/$k.out" | sort)
    local agreed=false
    [[ $got == "$want" && $notes_kestro == "$notes_decoder" ]] && ! grep -q 'Traceback\|srd: ' "$work/$k.err" && agreed=true
    printf -v said[k] 'FAILED: kestro %s (seed %s): kestro says %s, the decoder %s\n  notes: kestro [%s], the decoder [%s]' \
        "${args[*]}" "$seed" "$want" "${got:-nothing}" "$notes_kestro" "$notes_decoder"
    agrees[k]=$agreed
}

# The bytes of every exchange check saw, then each exchange's verdict: passed where its result and
# notes agreed and its bytes do too.
checked() {
    local k bytes
    ((${#agrees[@]})) && bytes_agree "${!agrees[@]}"
    for k in "${!agrees[@]}"; do
        # No verdict written (Python failed before it) is a failure too.
        bytes=$(cat "$work/$k.bytes" 2>/dev/null || echo "  bytes: not compared")
        if [[ ${agrees[k]} == true && -z $bytes ]]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            printf '%s\n%s\n' "${said[k]}" "$bytes"
            tail -n 3 "$work/$k.out" "$work/$k.err"
        fi
    done
}

# K...: for each exchange K, $work/K.bytes holds nothing where the decoder ($work/K.out) tells every
# byte as kestro's report ($work/K.report) shows the frames (the request in its summary, eight bytes
# at most; the stamp; each parameter and reply byte at its index), else what differs.
bytes_agree() {
    python3 - "$work" "$@" <<'PY'
import re, sys, traceback
def compare(report, out, said):
    def frame(label):  # a row of bytes, or a hex dump of 16 a line behind offsets
        out, on = [], False
        for line in report:
            if line.startswith(label + " "):
                on, line = True, line[len(label):]
            elif not (on and re.match(r"^ {10}[0-9A-F]{4} ", line)):
                on = False
                continue
            out += [int(b, 16) for b in re.sub(r"^\s*[0-9A-F]{4}  ", "", line.strip()).split() if b != "(none)"]
        return out
    sent, got = frame("request"), frame("reply")
    n = (sent[0] + 1) & 0xFF if sent else 0
    plural = lambda k: "%d byte%s" % (k, "" if k == 1 else "s")
    if not sent:
        summary = "request (none sent)"
    elif n > 0 and len(sent) <= 2:
        summary = "request (none of its %s sent)" % plural(n)
    else:
        body = sent[2:2 + n]
        summary = "request " + (" ".join("%02X" % b for b in body[:8]) or "(empty)") + (" ..." if len(body) > 8 else "")
        if len(sent) < n + 2:
            summary += " (%d of %s sent)" % (len(sent) - 2, plural(n))
    want = [summary]
    stamp = [l.split()[1:3] for l in report if l.startswith("stamp ") and l.endswith(" local")]
    want += ["stamp %s %s" % tuple(s) for s in stamp]
    at = {0x22: 2, 0x70: 2, 0x71: 2, 0x72: 1}.get(sent[2]) if len(sent) > 2 else None
    for k in range(1, min(n, len(sent) - 2)):
        if at is None or not at <= k < at + 6:
            want.append("byte %d: %02X" % (k, sent[2 + k]))
    kept = (100 if got[1] + 1 > 120 else got[1] + 1) if len(got) > 1 else 0
    want += ["reply byte %d: %02X" % (j - 2, got[j]) for j in range(2, min(len(got), kept + 2))]
    rows = [l.rstrip("\n").split(": ", 1)[1] for l in open(out) if l.startswith("kestro-1: ")]
    told = [r.split(": result ")[0] for r in rows if ": result " in r]
    told += [r for r in rows if r.startswith("stamp")]
    told += [r for r in rows if re.match(r"^(reply )?byte [0-9]+: [0-9A-F]{2}$", r)]
    if sorted(told) != sorted(want):
        said.write("  bytes: kestro's frames give %s\n  the decoder told %s\n" % (sorted(set(want) - set(told)), sorted(set(told) - set(want))))
for k in sys.argv[2:]:
    base = "%s/%s." % (sys.argv[1], k)
    with open(base + "bytes", "w") as said:
        try:
            compare(open(base + "report").read().splitlines(), base + "out", said)
        except Exception:
            said.write("  bytes: the comparison failed:\n" + traceback.format_exc())
PY
}

# A soak through a rule of random answers: one decoded row a call, each with the call's result.
check_soak() {
    local answers=() calls=$((8 + RANDOM % 20)) k
    local choices=(echo silent absent bad-checksum length-mismatch stall-request:1 stall-request:3 stall-request:5
                   stall-reply:1 stall-reply:2 stall-reply:4 long-reply:130 'reply 41' slow:2 slow:40 slow:5151)
    for ((k = 0; k < calls; k++)); do answers+=("${choices[RANDOM % ${#choices[@]}]}"); done
    (IFS=,; printf '* -> %s\n' "${answers[*]}") | sed 's/,/, /g' >"$work/soak.device"
    local before=$((RANDOM % 4))
    rm -f "$work/failed.device" "$work/failed.vcd"
    "$kestro" --json --repeat "$calls" --device "$work/soak.device" --vcd "$work/soak.vcd" --before "$before" \
        --failed-record "$work/failed.device" --failed-vcd "$work/failed.vcd" 41 05 >"$work/lines" 2>&1
    # The failing calls' recording replayed, and the dumps decoded; then one Python run reads every
    # JSON line and row (for the checks below, each in its own file).
    "$kestro" --json --device "$work/failed.device" --repeat 0 41 05 >"$work/replayed" 2>/dev/null
    kestro_rows "$work/soak.vcd" "$work/soak.out" "$work/err" -I vcd:compress=1000
    # Waits for waits: each call's wait rows, quick (Q), over the quick answer's reads (S) or timed
    # out (T), are its JSON waits', one row a wait, numbered alike: the wait after the request's
    # checksum and the wait for L1 are two rows, though no data access parts them.
    sigrok-cli -i "$work/soak.vcd" -I vcd:compress=1000 -P kestro -A kestro=waits:exchange >"$work/rows" 2>/dev/null
    rm -f "$work/soak.results" "$work/waits.agree" "$work/kept.calls" "$work/kept.results" "$work/replayed.results"
    python3 - "$work" "$before" <<'PY'
import json, sys, traceback
work, before = sys.argv[1], int(sys.argv[2])
def result(c):
    return str(c["result"]) if c["result"] != 8 else "8 (status %d)" % c["status"]
def section(write):  # each check's figures on their own: one that cannot be read fails alone
    try:
        write()
    except Exception:
        traceback.print_exc()
def soak_results():
    print("\n".join(result(json.loads(line)) for line in open(work + "/lines") if "call" in json.loads(line)),
          file=open(work + "/soak.results", "w"))
def waits():
    calls = [json.loads(l) for l in open(work + "/lines") if "call" in json.loads(l)]
    want = []
    for c in calls:
        waits, out = c["waits"], c["timed_out_wait"]
        want.append("".join("T" if out == i + 1 else "S" if reads > 2 else "Q" for i, reads in enumerate(waits)))
    got, kinds = [], ""
    for row in open(work + "/rows"):
        row = row.split(": ", 1)[1]
        if ": result " in row:
            got.append(kinds)
            kinds = ""
        else:
            kinds += "T" if ": time-out" in row else "S" if " status reads" in row else "Q"
    if got != want:
        print("FAILED: a soak's waits, call by call: kestro %s, the decoder %s" % (want, got))
    else:
        open(work + "/waits.agree", "w")
# The failing calls alone, each with up to $before before it: which calls they are, their results
# replayed from the recording and decoded from the dump.
def kept():
    calls = [json.loads(l) for l in open(work + "/lines") if "call" in json.loads(l)]
    keep = set()
    for c in calls:
        if c["result"] != 0:
            keep.update(range(max(1, c["call"] - before), c["call"] + 1))
    kept = [c for c in calls if c["call"] in keep]
    print(" ".join(str(c["call"]) for c in kept) + (" " if kept else ""), file=open(work + "/kept.calls", "w"))
    print("\n".join(result(c) for c in kept), file=open(work + "/kept.results", "w"))
def replayed():
    with open(work + "/replayed.results", "w") as said:
        try:
            for l in open(work + "/replayed"):
                c = json.loads(l)
                if "call" in c:
                    print(result(c), file=said)
        except Exception:
            pass  # the lines up to one that is no JSON line: compared as they are
for write in soak_results, waits, kept, replayed:
    section(write)
PY
    local want got
    want=$(cat "$work/soak.results" 2>/dev/null)
    got=$(sed -n 's/^kestro-1: .*: result \([0-9]\( (status [0-9])\)\{0,1\}\): .*/\1/p' "$work/soak.out")
    if [[ -n $want && $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: a soak of %s calls (seed %s): kestro %s, the decoder %s\n' "$calls" "$seed" "$(echo $want)" \
            "$(echo $got)"
    fi
    if [[ -e $work/waits.agree ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    local listed replayed decoded
    listed=$( (grep -E '^# call [0-9]+$' "$work/failed.device" 2>/dev/null || :) | sed 's/^# call //' | tr '\n' ' ')
    replayed=$(cat "$work/replayed.results" 2>/dev/null)
    decoded=$( [[ -e $work/failed.vcd ]] && kestro_rows "$work/failed.vcd" "$work/out" "$work/err" -I vcd:compress=1000 &&
        sed -n 's/^kestro-1: .*: result \([0-9]\( (status [0-9])\)\{0,1\}\): .*/\1/p' "$work/out")
    local want_calls want_results numbered
    want_calls=$(cat "$work/kept.calls" 2>/dev/null)
    want_results=$(cat "$work/kept.results" 2>/dev/null)
    # The decoder numbers each kept call as the run did.
    numbered=$( [[ -e $work/failed.vcd ]] && sed -n 's/^kestro-1: call \([0-9]*\): .*: result .*/\1/p' "$work/out" | tr '\n' ' ')
    if [[ $listed == "$want_calls" && $replayed == "$want_results" && $decoded == "$want_results" &&
        $numbered == "$want_calls" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: the failing calls of a soak of %s, %s before each (seed %s): want calls [%s], listed [%s], decoded [%s]; results [%s], replayed [%s], decoded [%s]\n' \
            "$calls" "$before" "$seed" "$want_calls" "$listed" "$numbered" "$(echo $want_results)" "$(echo $replayed)" "$(echo $decoded)"
    fi
}

first=${KESTRO_SEED:-$(od -An -N2 -tu2 /dev/urandom)}
first=$((first))
seeds=$first
[[ -z ${KESTRO_SEED:-} ]] && seeds="$first $((first + 1))"
for seed in $seeds; do
    echo "decoder agreement: seed $seed (replay with KESTRO_SEED=$seed)"
    RANDOM=$seed
    for _ in $(seq 14); do
        random_args
        check
    done
    check_soak
done
checked

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
