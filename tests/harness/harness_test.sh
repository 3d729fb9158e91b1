#!/usr/bin/env bash
# harness_test.sh BUILD - the shell tests' own helpers tell a failure from a pass: check.sh's verdict,
# transcript.sh on a small table whose expected file is right, wrong by a byte, missing, or written
# by KESTRO_BLESS=1, and each check of the transcripts' holds lines on a sound and a planted value.
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/check.sh"

# check.sh: one failing check among passing ones fails the verdict, and names itself.
(
    source "$here/check.sh"
    check "passes" true
    check "the planted failure" false
    check "passes too" true
    verdict
) >"$work/verdict"
status=$?
check "a failing check fails the verdict (exit $status): $(tr '\n' '|' <"$work/verdict")" \
    test "$status" != 0 -a "$(cat "$work/verdict")" = $'FAILED: the planted failure\n2 passed, 1 failed'
(source "$here/check.sh"; check "passes" true; verdict) >/dev/null
check "checks that all pass pass the verdict" test $? = 0

# transcript.sh: commands, stderr, exit status, a file, a mask and checks, against its expected file.
cat >"$work/t.cases" <<'CASES'
mask '[0-9]+ ms' 'T ms'
say "a heading"
run sh -c 'echo out; echo err >&2; exit 3'
printf 'took 12 ms\n' >made.txt
show made.txt missing.txt
holds "a check that passes" grep -q out "$LAST"
holds "a check that fails" grep -q nothing made.txt
CASES
cat >"$work/want" <<'WANT'
# a heading
$ sh -c echo\ out\;\ echo\ err\ \>\&2\;\ exit\ 3
out
[stderr]
err
[exit 3]

== made.txt
took T ms
== missing.txt (none)

# holds: a check that passes
# FAILS: a check that fails
WANT
transcript() { "$here/transcript.sh" "$work/t.cases" "$build" "$here/../.." >"$work/said" 2>&1; }
transcript
check "no expected file: refused" test $? != 0
KESTRO_BLESS=1 transcript
check "KESTRO_BLESS=1 writes the whole transcript: $(cat "$work/said")" cmp "$work/want" "$work/t.expected"
transcript
check "the transcript as expected: passes" test $? = 0
sed -i 's/^took T ms$/took T  ms/' "$work/t.expected"
transcript
status=$?
check "one byte off: fails with the line in a diff ($(tr '\n' '|' <"$work/said"))" \
    bash -c '(($1 != 0)) && grep -qx -- "-took T  ms" "$2" && grep -qx -- "+took T ms" "$2"' _ "$status" "$work/said"

# Each check a transcript's holds line makes (holds.sh) passes a sound value and refuses a planted
# wrong one: a masked value that no check could refuse would be masked and never held.
(
    passed=0 failed=0
    source "$here/holds.sh"
    cd "$work" || exit 1
    holds_case() { # SOUND|PLANTED NAME CHECK...: the check passes a sound value and refuses a planted one
        local want=$1 name=$2 status
        shift 2
        "$@" >/dev/null 2>&1
        status=$?
        if [[ $want == sound ]]; then
            check "$1 passes $name" test $status = 0
        else
            check "$1 refuses $name" test $status != 0
        fi
    }
    printf 'calls     3 in 0.50 s: 6.0 calls a second\n' >rate.txt
    printf 'calls     3 in 0.50 s: 9.0 calls a second\n' >rate.planted
    holds_case sound "a rate that fits" rate_fits rate.txt
    holds_case planted "a rate half as high again" rate_fits rate.planted
    printf '{"summary":{"calls":2,"seconds":0.5,"calls_per_second":4.0}}\n' >rate.json
    printf '{"summary":{"calls":2,"seconds":0.5,"calls_per_second":4.01}}\n' >rate.json.planted
    holds_case sound "a JSON rate that fits" rate_fits rate.json
    holds_case planted "a JSON rate a hundredth off" rate_fits rate.json.planted
    calls() { # START DURATION START DURATION SECONDS: two calls and the summary, as --json writes them
        printf '{"start_s":%s,"duration_ms":%s}\n{"start_s":%s,"duration_ms":%s}\n{"summary":{"seconds":%s}}\n' "$@"
    }
    calls 0.01 100 0.2 100 0.31 >follow.json
    calls 0.01 100 0.05 100 0.31 >overlap.json
    calls 0.01 100 0.2 100 9 >late.json
    calls 0.01 0 0.2 100 0.31 >instant.json
    holds_case sound "calls one after another" times_follow follow.json
    holds_case planted "a call that starts inside the one before" times_follow overlap.json
    holds_case planted "a summary seconds after the last call" times_follow late.json
    holds_case planted "a call of no duration" times_follow instant.json
    printf '#0\n1!\n#100\n' >zoom.vcd
    printf '*-5.000000 -1\n' >zoom.gtkw
    printf '*-4.000000 -1\n' >zoom.planted
    holds_case sound "the least zoom that holds the dump" zoom_follows zoom.vcd zoom.gtkw
    holds_case planted "a zoom one short" zoom_follows zoom.vcd zoom.planted
    printf '#0\n1!\n#300014\n' >span.vcd
    printf '{"duration_ms":31}\n' >span.json
    printf '{"duration_ms":29}\n' >short.json
    printf '{"duration_ms":1100}\n' >long.json
    holds_case sound "a duration that spans the dump" duration_covers span.vcd span.json
    holds_case planted "a duration shorter than the dump" duration_covers span.vcd short.json
    holds_case planted "a duration a second past the dump" duration_covers span.vcd long.json
    printf '{"waits":[[1,2],[3,40]]}\n' >w1.json
    printf '{"waits":[[1,2],[3,39]]}\n' >w2.json
    holds_case sound "the same waits" same_waits w1.json w1.json
    holds_case planted "a wait one read short" same_waits w1.json w2.json
    printf '# a recording\n41 05 -> frame 01 01 41 05 48 waits 4:2000\n' >slow.device
    printf 'The recording:\n\n    41 05 -> frame 01 01 41 05 48 waits 4:2000\n' >README.sound
    printf 'The recording:\n\n    41 05 -> frame 01 01 41 05 48 waits 4:2001\n' >README.planted
    holds_case sound "a README that shows the entry" readme_shows slow.device README.sound
    holds_case planted "a README whose entry is a read off" readme_shows slow.device README.planted
    printf 'kept\n' >kept.device
    cp kept.device kept.before
    holds_case sound "files kept and none made" kept_and_none_made kept.device kept.before -- made.vcd
    touch made.vcd
    holds_case planted "a file made" kept_and_none_made kept.device kept.before -- made.vcd
    echo changed >kept.device
    holds_case planted "a file changed" kept_and_none_made kept.device kept.before -- none.vcd
    echo "$passed passed, $failed failed"
    ((failed == 0))
) >"$work/holds.said"
status=$?
check "every holds check refuses its planted value (exit $status): $(grep FAILED "$work/holds.said" | tr '\n' '|')" \
    test "$status" = 0

# Its own figures without verdict, which it is here to doubt.
echo "$passed passed, $failed failed"
((failed == 0))
