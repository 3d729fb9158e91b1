#!/usr/bin/env bash
# harness_test.sh BUILD - the shell tests' own helpers tell a failure from a pass: check.sh's verdict,
# and transcript.sh on a small table whose expected file is right, wrong by a byte, missing, or
# written by KESTRO_BLESS=1.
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

# Its own figures without verdict, which it is here to doubt.
echo "$passed passed, $failed failed"
((failed == 0))
