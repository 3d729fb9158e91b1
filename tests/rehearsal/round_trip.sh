#!/usr/bin/env bash
# round_trip.sh BUILD SOURCE PLATFORM [RUNNER...] - record, then replay, what a host does.
#   1. examples/host.c runs with the recorder flavour beside it and a scripted device behind the
#      trapping bus (round_trip_bus); the recorder writes every call to a device script.
#   2. the same host runs with the simulator flavour beside it, fed that recording, on another day
#      where the clock can be set (faketime, on Linux).
# Every call must give the same result and the same buffer both times. The one exception: where a
# failed send leaves a dated request in the buffer, its six stamp bytes carry each run's own time.
#   3. the same with nothing set, as a technician does it: the recorder copied in beside the program
#      adds to Kestro.device there, and the simulator copied in beside the same program, with that
#      file, replays it.
set -u
build=$1 source=$2 platform=$3
shift 3
exe=
[[ $platform == win* ]] && exe=.exe
runner=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build/recorder" && KESTRO_RECORD=$work/recorded.device "${runner[@]}" "./round_trip_bus$exe" \
    "$source/tests/rehearsal/round_trip.device") >"$work/first" 2>"$work/first.err"
status=$?
[[ $status == 77 ]] && { head -n 1 "$work/first"; exit 77; }
[[ $status == 0 ]] || { echo "FAILED: the recording run: exit $status"; cat "$work/first" "$work/first.err"; exit 1; }

clock=()
if [[ $exe == "" ]]; then
    clock=("$source/tests/harness/fixed_clock.sh") # another day, month and year: every stamp differs
fi
(cd "$build/simulator" && KESTRO_DEVICE=$work/recorded.device "${clock[@]}" "${runner[@]}" "./kestro_host$exe") \
    >"$work/second" 2>"$work/second.err"
status=$?
[[ $status == 0 ]] || { echo "FAILED: the replay: exit $status"; cat "$work/second" "$work/second.err"; exit 1; }

echo "the recording:"
cat "$work/recorded.device"

# Masks the stamp bytes of a dated request that a failed send left in the buffer.
mask() {
    tr -d '\r' <"$1" | awk '{
        gsub(",", ""); code = $5
        for (i = 1; i <= NF; i++) if ($i == "result") result = $(i + 1) + 0
        at = code == "72" ? 2 : (code == "22" || code == "70" || code == "71") ? 3 : -1
        if (at >= 0 && result >= 1 && result <= 5) {
            for (i = 1; i <= NF; i++) if ($i == "buffer") first = i + 1
            for (k = 0; k < 6; k++) $(first + at + k) = ".."
        }
        print
    }'
}
# Two recording runs, each at its own time: the stamp an echo sends back differs with the clock.
unstamp() {
    awk '{
        code = $5; result = -1
        for (i = 1; i <= NF; i++) if ($i == "result") result = $(i + 1) + 0
        for (i = 1; i <= NF; i++) if ($i == "buffer") first = i + 1
        at = code == "72" ? 3 : (code == "22" || code == "70" || code == "71") ? 4 : -1
        if (at >= 0 && result == 0 && $(first + 2) == code)
            for (k = 0; k < 6; k++) $(first + at + k) = ".."
        print
    }'
}
if diff <(mask "$work/first") <(mask "$work/second") >"$work/diff"; then
    echo "ok: $(wc -l <"$work/first") calls, the same results and buffers recorded and replayed"
else
    echo "FAILED: the replay differs from the recorded run:"
    cat "$work/diff"
    exit 1
fi
# host.c prints the buffer's head: the first call's echo, its count, 0 and the two bytes.
first=$(head -n 1 "$work/first" | tr -d '\r')
if [[ $first != "call 1: request 02 41 05, result 0, buffer 02 00 41 05" ]]; then
    echo "FAILED: host.c's first call: $first"
    exit 1
fi
# The scripted device gave each call what it was meant to: every result code, each failure site.
results=$(tr -d '\r,' <"$work/first" | awk '{for (i = 1; i <= NF; i++) if ($i == "result") printf "%s ", $(i + 1)}')
if [[ $results == "0 0 0 1 2 3 4 5 6 7 8 8 0 3 " ]]; then
    echo "ok: the results were $results"
else
    echo "FAILED: the recorded run's results were $results"
    exit 1
fi

# A library it cannot load: exit 1, and one line with the path and the loader's own reason.
(cd "$build/simulator" && "${runner[@]}" "./kestro_host$exe" "$work/no-such-library") >"$work/none" 2>&1
status=$?
said=$(tr -d '\r' <"$work/none")
if [[ $status == 1 && $said =~ ^host:\ cannot\ load\ the\ Kestro\ library\ .*no-such-library:\ .+$ &&
      $(wc -l <<<"$said") == 1 ]]; then
    echo "ok: $said"
else
    echo "FAILED: a library that does not load: exit $status, $said"
    exit 1
fi

# examples/host.c against the shipped examples/rehearsal.device: each call gives the result its
# comment in host.c promises.
promised=$(sed -nE 's|^ *"([0-9A-F ]+)", */\* result ([0-9]):.*|\2|p' "$source/examples/host.c" | tr '\n' ' ')
(cd "$build/simulator" && KESTRO_DEVICE=$source/examples/rehearsal.device "${clock[@]}" "${runner[@]}" \
    "./kestro_host$exe") >"$work/rehearsal" 2>&1
given=$(tr -d '\r,' <"$work/rehearsal" | awk '{for (i = 1; i <= NF; i++) if ($i == "result") printf "%s ", $(i + 1)}')
if [[ -n $promised && $given == "$promised" ]]; then
    echo "ok: host.c's calls gave what its comments promise with rehearsal.device: $given"
else
    echo "FAILED: host.c's comments promise $promised; rehearsal.device gave $given"
    cat "$work/rehearsal"
    exit 1
fi

# With nothing set: each library copied in beside the program, and the recording carried across.
library=libKestro.so
[[ $exe == .exe ]] && library=Kestro.dll
mkdir "$work/field" "$work/desk"
cp "$build/recorder/round_trip_bus$exe" "$build/recorder/$library" "$work/field/"
cp "$build/simulator/kestro_host$exe" "$build/simulator/$library" "$work/desk/"
(cd "$work/field" && env -u KESTRO_RECORD "${runner[@]}" "./round_trip_bus$exe" "$source/tests/rehearsal/round_trip.device") \
    >"$work/field.out" 2>"$work/field.err"
status=$?
[[ $status == 0 ]] || { echo "FAILED: the recording run with nothing set: exit $status"; cat "$work/field.err"; exit 1; }
if [[ -s $work/field.err ]]; then
    echo "FAILED: the recorder said something with nothing set:"
    cat "$work/field.err"
    exit 1
fi
[[ -f $work/field/Kestro.device ]] || { echo "FAILED: no Kestro.device beside the recorder"; ls "$work/field"; exit 1; }
cp "$work/field/Kestro.device" "$work/desk/"
(cd "$work/desk" && env -u KESTRO_DEVICE "${clock[@]}" "${runner[@]}" "./kestro_host$exe") >"$work/desk.out" 2>&1
status=$?
if [[ $status == 0 ]] && diff <(mask "$work/field.out") <(mask "$work/desk.out") >"$work/diff" &&
    diff <(mask "$work/first" | unstamp) <(mask "$work/field.out" | unstamp) >>"$work/diff"; then
    echo "ok: with nothing set, Kestro.device beside the recorder replays beside the simulator: $(wc -l <"$work/desk.out") calls alike"
else
    echo "FAILED: with nothing set, the replay (exit $status) differs from the recorded run:"
    cat "$work/diff" "$work/desk.out"
    exit 1
fi
