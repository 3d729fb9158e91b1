# holds.sh - the checks the transcripts' `holds` lines make, sourced by their cases; harness_test.sh
# gives each a planted wrong value, which it must refuse. Each reads the file it is given, or the last
# run's stdout ($LAST) where it reads one.

rate_fits() { # [OUT]: the summary, text or JSON: calls a second times seconds gives the calls
    python3 - "${1:-$LAST}" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
m = re.search(r'^calls +(\d+) in ([\d.]+) s: ([\d.]+) calls a second', text, re.M)
if m:  # shown to 0.01 s and 0.1 calls a second: a fast host's short soak shows 0.00 s
    calls, seconds, rate = int(m[1]), float(m[2]), float(m[3])
    slack = rate * 0.005 + seconds * 0.05 + 1e-9
else:
    s = json.loads(text.splitlines()[-1])["summary"]
    calls, seconds, rate, slack = s["calls"], s["seconds"], s["calls_per_second"], 1e-6 * s["calls"]
    assert seconds > 0, seconds
assert rate > 0 and abs(rate * seconds - calls) <= slack, (calls, seconds, rate)
PY
}

times_follow() { # [OUT]: the JSON lines: each call starts after the one before it ended, all within seconds
    python3 - "${1:-$LAST}" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
calls, seconds = lines[:-1], lines[-1]["summary"]["seconds"]
ends = [c["start_s"] + c["duration_ms"] / 1e3 for c in calls]
assert calls and all(c["start_s"] >= 0 and c["duration_ms"] > 0 for c in calls), calls
assert all(ends[k] <= calls[k + 1]["start_s"] + 1e-9 for k in range(len(calls) - 1)), (ends, calls)
# The summary follows the last call at once: seconds past it would be a unit slipped, not a busy host.
assert ends[-1] <= seconds + 1e-9 <= ends[-1] + 5, (ends, seconds)
PY
}

zoom_follows() { # DUMP SAVE: the save file's zoom k is the least with 11 * 2^k >= twice the dump's end
    local end k=0
    end=$(grep '^#[0-9]' "$1" | tail -n 1)
    end=${end#\#}
    while (((11 << k) < 2 * end && k < 40)); do ((++k)); done
    grep -qx -- "\*-$k.000000 -1" "$2"
}

duration_covers() { # DUMP [OUT]: the one call's duration_ms spans the dump's accesses, in milliseconds
    python3 - "${2:-$LAST}" "$1" <<'PY'
import json, sys
call = json.loads(open(sys.argv[1]).readline())
stamps = [int(l[1:]) for l in open(sys.argv[2]) if l[:1] == '#' and l[1:2].isdigit()]
# Units of 100 ns: the dump starts 10 before the first access and ends 3 after the last one.
span_ms = (stamps[-1] - 10 - 3 - 1) / 1e4
assert span_ms > 20 and span_ms <= call["duration_ms"] <= span_ms + 1000, (span_ms, call["duration_ms"])
PY
}

same_waits() { # JSON JSON: the first call of each waited the same status reads, wait by wait
    python3 -c '
import json, sys
waits = [json.loads(open(f).readline())["waits"] for f in sys.argv[1:]]
assert waits[0] == waits[1], waits' "$1" "$2"
}

readme_shows() { # RECORDING PAGE: the page shows the recording's entry line, indented as its example
    grep -qxF "    $(grep -- " -> " "$1")" "$2"
}

kept_and_none_made() { # FILE COPY [FILE COPY...] -- NAME...: each file equals its copy, and no NAME exists
    while (($# >= 2)) && [[ $1 != -- ]]; do
        cmp "$1" "$2" || return 1
        shift 2
    done
    [[ ${1:-} == -- ]] || return 1
    shift
    ! ls "$@" 2>/dev/null
}
