#!/usr/bin/env bash
# transcript.sh CASES BUILD SOURCE - runs the commands of CASES (a bash file) in a scratch folder and
# compares the whole transcript, byte for byte, with CASES' .expected file beside it. With
# KESTRO_BLESS=1 it writes that file instead, so that an intended change shows as its diff.
#
# CASES calls:
#   run CMD ARGS...   a command: "$ CMD ARGS" (as typed, quoted where needed), its stdout, its
#                     stderr after "[stderr]" where it wrote any, and "[exit N]"
#   show FILE...      each file: "== FILE" and its bytes, or "== FILE (none)"
#   decode DUMP       the kestro decoder's rows of DUMP, by sigrok-cli
#   say TEXT          a heading line, "# TEXT"
#   mask ERE TEXT     from here on, what ERE matches in each line shows as TEXT (wall times alone)
#   holds TEXT CMD... a masked value checked against what the same run gave: "# holds: TEXT" where
#                     CMD succeeds, "# FAILS: TEXT" where it does not; $LAST is the last run's stdout
# Every command sees a fixed clock (libfaketime, 2031-07-04 09:15:00 UTC, running on), an English
# UTF-8 locale, no KESTRO_* variable, and kestro and sigrok-cli on its PATH; the scratch folder,
# the build and the source show as $WORK, $BUILD and $SOURCE, which CASES may use.
set -u
cases=$(realpath "$1") build=$(realpath "$2") source=$(realpath "$3")
expected=${cases%.cases}.expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
ln -s "$build/kestro" "$work/bin/kestro"
transcript=$work/transcript
masks=()

while read -r name; do unset "$name"; done < <(compgen -e | grep '^KESTRO_' | grep -vx 'KESTRO_BLESS')
export PATH=$work/bin:$PATH TZ=UTC LC_ALL=C.UTF-8 SIGROKDECODE_DIR=$source/decoders
clock=("$source/tests/harness/fixed_clock.sh")

# The text a line holds, with the masks and the variable folders put back as names.
masked() {
    local expression=(-e "s|$work/run|\$WORK|g" -e "s|$work|\$WORK|g" -e "s|$build|\$BUILD|g" -e "s|$source|\$SOURCE|g")
    local mask
    for mask in "${masks[@]}"; do expression+=(-e "$mask"); done
    sed -E "${expression[@]}"
}

run() {
    local status
    { printf '$'; printf ' %q' "$@"; printf '\n'; } | masked >>"$transcript"
    "${clock[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    masked <"$work/out" >>"$transcript"
    [[ -s $work/out && $(tail -c 1 "$work/out" | od -An -c) != *'\n'* ]] && echo '[no newline at the end]' >>"$transcript"
    if [[ -s $work/err ]]; then
        echo '[stderr]' >>"$transcript"
        masked <"$work/err" >>"$transcript"
    fi
    printf '[exit %d]\n\n' "$status" >>"$transcript"
}

show() {
    local file
    for file; do
        if [[ -f $file ]]; then
            echo "== $file" >>"$transcript"
            masked <"$file" >>"$transcript"
        else
            echo "== $file (none)" >>"$transcript"
        fi
    done
    echo >>"$transcript"
}

source "$(dirname "$0")/sigrok.sh"
decode() {
    echo "\$ decode $1" >>"$transcript"
    kestro_rows "$1" "$work/out" "$work/err"
    local status=$?
    sed 's/^kestro-1: //' "$work/out" | masked >>"$transcript"
    [[ -s $work/err ]] && { echo '[stderr]' >>"$transcript"; masked <"$work/err" >>"$transcript"; }
    printf '[exit %d]\n\n' "$status" >>"$transcript"
}

say() { printf '# %s\n' "$*" >>"$transcript"; }
mask() { masks+=("s/$1/$2/g"); }
holds() {
    local text=$1 verdict=holds
    shift
    "$@" >"$work/holds" 2>&1 || verdict=FAILS
    printf '# %s: %s\n' "$verdict" "$text" >>"$transcript"
    [[ $verdict == holds ]] || sed 's/^/#   /' "$work/holds" >>"$transcript"
}

BUILD=$build SOURCE=$source LAST=$work/out # for the cases
cd "$work/run" || exit 1
# shellcheck source=/dev/null
source "$cases"
cd / || exit 1

if [[ ${KESTRO_BLESS:-} == 1 ]]; then
    cp "$transcript" "$expected"
    echo "wrote $expected"
elif [[ ! -f $expected ]]; then
    echo "FAILED: no $expected: write it with KESTRO_BLESS=1"
    exit 1
elif ! diff -u --label "$expected" --label transcript "$expected" "$transcript"; then
    echo "FAILED: the transcript differs from $expected (lines - expected, + now); after an intended change:"
    echo "  KESTRO_BLESS=1 ctest --preset release -L transcript"
    exit 1
else
    echo "transcript as expected: $(grep -c '^\[exit ' "$transcript") commands, $(wc -l <"$transcript") lines"
fi
