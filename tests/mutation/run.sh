#!/usr/bin/env bash
# run.sh [NAME...] - the mutation check to run before a release: each planted fault of faults.txt,
# alone, in a scratch copy of the work tree; the builds it touches rebuilt; the suites that cover it
# run. Prints killed (with the tests that failed) or survived for each, and the figures. Exits 1
# where a fault survived, or the table no longer fits the code. NAME picks faults by name (grep -E).
set -u
cd "$(dirname "$0")/../.."
source=$PWD
table=$source/tests/mutation/faults.txt
pick=${1:-.}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$SECONDS

# The work tree as it stands, committed or not, and its builds made once.
git ls-files -z | xargs -0 cp --parents -t "$scratch"
cd "$scratch"
declare -A built
build() { # PRESET: configure once, then build what changed; quiet unless it fails
    # The win32 tests run the release build's emulator program, so it is built (and rebuilt) first.
    if [[ $1 == win32 ]]; then build release || return 1; fi
    if [[ -z ${built[$1]:-} ]]; then
        cmake --preset "$1" >"$scratch/configure-$1.log" 2>&1 || { cat "$scratch/configure-$1.log"; return 1; }
        built[$1]=1
    fi
    cmake --build --preset "$1" >"$scratch/build.log" 2>&1
}

# The faults: blocks of "key: value" lines, a blank line between them.
#   name      what a user would see
#   file      the file it is planted in
#   find      the text it replaces, found exactly once in that file
#   replace   what stands there instead
#   suites    PRESET:CTEST-REGEX ..., the suites that cover it (a win32 suite's emulated run
#             uses the release build's emulator, which build() makes first, with the fault in)
#   equivalent  (optional) why no test can tell it from the original
faults=() names=()
while IFS= read -r -d '' block; do
    name=$(sed -n 's/^name: //p' <<<"$block")
    [[ -n $name ]] || continue
    grep -qE -- "$pick" <<<"$name" || continue
    faults+=("$block") names+=("$name")
done < <(awk 'BEGIN { RS = ""; ORS = "\0" } !/^#/ { print }' "$table")

# The suites must pass before any fault is planted, or a failure would prove nothing.
mapfile -t all_suites < <(for block in "${faults[@]}"; do sed -n 's/^suites: //p' <<<"$block"; done | tr ' ' '\n' |
                          awk 'NF && !seen[$0]++')
for suite in "${all_suites[@]}"; do
    preset=${suite%%:*} regex=${suite#*:}
    build "$preset" || { echo "the unplanted tree does not build ($preset)"; tail -n 20 "$scratch/build.log"; exit 1; }
done
for suite in "${all_suites[@]}"; do
    preset=${suite%%:*} regex=${suite#*:}
    (cd "build/$preset" && ctest -R "$regex" -j2 --timeout 300 >"$scratch/ctest.log" 2>&1) ||
        { echo "the unplanted tree fails $suite:"; tail -n 20 "$scratch/ctest.log"; exit 1; }
done
echo "baseline: ${#all_suites[@]} suites pass unplanted ($((SECONDS - start)) s)"

killed=0 survived=0 equivalent=0 broken=0
for i in "${!faults[@]}"; do
    block=${faults[$i]} name=${names[$i]}
    file=$(sed -n 's/^file: //p' <<<"$block")
    find=$(sed -n 's/^find: //p' <<<"$block")
    replace=$(sed -n 's/^replace: //p' <<<"$block")
    suites=$(sed -n 's/^suites: //p' <<<"$block")
    why=$(sed -n 's/^equivalent: //p' <<<"$block")
    if [[ -n $why ]]; then
        equivalent=$((equivalent + 1))
        printf 'equivalent  %s: %s\n' "$name" "$why"
        continue
    fi
    count=$(FIND=$find perl -0ne '$n = () = /\Q$ENV{FIND}\E/g; print $n' "$file")
    if [[ $count != 1 ]]; then
        broken=$((broken + 1))
        printf 'NOT PLANTED %s: its text stands %s times in %s\n' "$name" "$count" "$file"
        continue
    fi
    cp "$file" "$scratch/original"
    FIND=$find REPLACE=$replace perl -0pi -e 's/\Q$ENV{FIND}\E/$ENV{REPLACE}/' "$file"
    failed=() status=ok
    for suite in $suites; do
        preset=${suite%%:*} regex=${suite#*:}
        if ! build "$preset"; then
            status=build
            break
        fi
        (cd "build/$preset" && ctest -R "$regex" -j2 --timeout 300 >"$scratch/ctest.log" 2>&1)
        failed+=($(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' "$scratch/ctest.log"))
    done
    cp "$scratch/original" "$file"
    touch "$file"
    if [[ $status == build ]]; then
        broken=$((broken + 1))
        printf 'NOT BUILT   %s: the fault does not compile\n' "$name"
        tail -n 5 "$scratch/build.log"
    elif ((${#failed[@]})); then
        killed=$((killed + 1))
        printf 'killed      %s (failed: %s)\n' "$name" "${failed[*]}"
    else
        survived=$((survived + 1))
        printf 'SURVIVED    %s (%s)\n' "$name" "$suites"
    fi
done
total=${#faults[@]}
printf '%d faults: %d killed, %d survived, %d equivalent, %d not planted or built; %d s\n' \
    "$total" "$killed" "$survived" "$equivalent" "$broken" $((SECONDS - start))
((survived == 0 && broken == 0))
