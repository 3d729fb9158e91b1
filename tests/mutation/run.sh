#!/usr/bin/env bash
# run.sh [--jobs J | --shard K/N] [NAME-REGEX] - the mutation check to run before a release: each
# planted fault of faults.txt, alone, in a scratch copy of the work tree, against the WHOLE suites
# of every preset that builds the fault's file. Prints killed (with the tests that failed) or
# SURVIVED for each, and the figures. Exits 1 where a fault survived, or the table no longer fits
# the code. NAME-REGEX picks faults by name (grep -E).
#   --jobs J     the faults split over J scratch copies side by side, each with its own builds
#   --shard K/N  only the K-th of N shares of the faults (1-based), for rounds on several machines
# KESTRO_MUTATION_TABLE names another table of the same form (a new round, before it joins faults.txt).
# KESTRO_MUTATION_PRESETS (default "release win32 win64") names the presets a fault may reach;
# asan and fuzz build the same sources as release and run its tests under the sanitizers: add
# them there for a round that wants them too.
set -u
cd "$(dirname "$0")/../.."
source=$PWD
table=${KESTRO_MUTATION_TABLE:-$source/tests/mutation/faults.txt}
jobs=1 shard=1/1 pick=.
while (($#)); do
    case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --jobs=*) jobs=${1#*=}; shift ;;
    --shard) shard=$2; shift 2 ;;
    --shard=*) shard=${1#*=}; shift ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) pick=$1; shift ;;
    esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --jobs wants a count, not '$jobs'" >&2; exit 2; }
[[ $shard =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] && ((BASH_REMATCH[1] <= BASH_REMATCH[2])) ||
    { echo "run.sh: --shard wants K/N with 1 <= K <= N, not '$shard'" >&2; exit 2; }
shard_k=${BASH_REMATCH[1]} shard_n=${BASH_REMATCH[2]}
read -ra presets <<<"${KESTRO_MUTATION_PRESETS:-release win32 win64}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$SECONDS

# The faults: blocks of "key: value" lines, a blank line between them.
#   name      what a user would see
#   file      the file it is planted in
#   find      the text it replaces, found exactly once in that file
#   replace   what stands there instead
#   suites    PRESET:CTEST-REGEX ..., the suites its author expected to catch it: documentation
#             only; every fault runs the whole suites of every preset its file reaches
#   equivalent  (optional) why no test can tell it from the original
faults=() names=()
index=0
while IFS= read -r -d '' block; do
    name=$(sed -n 's/^name: //p' <<<"$block")
    [[ -n $name ]] || continue
    grep -qE -- "$pick" <<<"$name" || continue
    index=$((index + 1))
    (((index - 1) % shard_n == shard_k - 1)) || continue
    faults+=("$block") names+=("$name")
done < <(awk 'BEGIN { RS = ""; ORS = "\0" } !/^#/ { print }' "$table")
((${#faults[@]})) || { echo "run.sh: no fault matches '$pick' in shard $shard"; exit 1; }
((jobs > ${#faults[@]})) && jobs=${#faults[@]}

# One worker: its share of the faults (every J-th from its own), in its own copy with its own
# builds. Its lines go to stdout as each fault ends; its tally (one word a fault) to a file.
worker() { # NUMBER
    local me=$1 copy=$scratch/copy$1 tally=$scratch/tally$1 preset
    local -A configured=()
    mkdir -p "$copy"
    (cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$copy")
    cd "$copy"
    build() { # PRESET: configure once, then build what changed; quiet unless it fails
        if [[ -z ${configured[$1]:-} ]]; then
            cmake --preset "$1" >"$copy/configure-$1.log" 2>&1 || { cat "$copy/configure-$1.log"; return 1; }
            configured[$1]=1
        fi
        cmake --build --preset "$1" >"$copy/build.log" 2>&1
    }
    suite() { # PRESET: its whole suite, two at a time, each test held to the preset's timeout
        ctest --preset "$1" -j2 >"$copy/ctest.log" 2>&1
    }
    # Which presets a planted file reaches: those whose build has work to do (ninja's dry run), and
    # win32 wherever release has (its tests run the release build's emulator program). A file no
    # build compiles (a test script, a table of cases, the decoder, a binding) reaches whichever
    # tests read it: all of them, so that nothing is missed.
    reached() {
        local p out=()
        for p in "${presets[@]}"; do
            ninja -C "build/$p" -n 2>&1 | grep -q '^ninja: no work to do' || out+=("$p")
        done
        ((${#out[@]})) || out=("${presets[@]}")
        if [[ " ${out[*]} " == *" release "* && " ${presets[*]} " == *" win32 "* && " ${out[*]} " != *" win32 "* ]]; then
            out+=(win32)
        fi
        echo "${out[@]}"
    }
    # The win32 tests run the release build's emulator program, so release is built first.
    local ordered=()
    [[ " ${presets[*]} " == *" release "* ]] && ordered+=(release)
    for preset in "${presets[@]}"; do [[ $preset == release ]] || ordered+=("$preset"); done
    presets=("${ordered[@]}")

    # The suites must pass before any fault is planted, or a failure would prove nothing.
    local t0=$SECONDS
    for preset in "${presets[@]}"; do
        build "$preset" || { echo "[$me] the unplanted tree does not build ($preset)"; tail -n 20 "$copy/build.log"; echo broken >"$tally"; return 1; }
    done
    for preset in "${presets[@]}"; do
        suite "$preset" || { echo "[$me] the unplanted tree fails the $preset suite:"; tail -n 20 "$copy/ctest.log"; echo broken >"$tally"; return 1; }
    done
    echo "[$me] baseline: the whole suites of ${presets[*]} pass unplanted ($((SECONDS - t0)) s)"

    local i block name file find replace why count status where failed reach p t1
    for ((i = me; i < ${#faults[@]}; i += jobs)); do
        block=${faults[$i]} name=${names[$i]} t1=$SECONDS
        file=$(sed -n 's/^file: //p' <<<"$block")
        find=$(sed -n 's/^find: //p' <<<"$block")
        replace=$(sed -n 's/^replace: //p' <<<"$block")
        why=$(sed -n 's/^equivalent: //p' <<<"$block")
        if [[ -n $why ]]; then
            echo equivalent >>"$tally"
            printf 'equivalent  %s: %s\n' "$name" "$why"
            continue
        fi
        count=$(FIND=$find perl -0ne '$n = () = /\Q$ENV{FIND}\E/g; print $n' "$file" 2>/dev/null)
        if [[ $count != 1 ]]; then
            echo broken >>"$tally"
            printf 'NOT PLANTED %s: its text stands %s times in %s\n' "$name" "${count:-0}" "$file"
            continue
        fi
        cp "$file" "$copy/original"
        FIND=$find REPLACE=$replace perl -0pi -e 's/\Q$ENV{FIND}\E/$ENV{REPLACE}/' "$file"
        # The presets file is read by the configure step alone, which no build re-runs for it.
        [[ $file == CMakePresets.json ]] && configured=()
        read -ra reach <<<"$(reached)"
        failed=() status=ok
        for p in "${presets[@]}"; do # in build order
            [[ " ${reach[*]} " == *" $p "* ]] || continue
            build "$p" || { status=build where=$p; break; }
            if ! suite "$p"; then
                # The tests that failed or timed out; a skipped one is no kill. A suite that failed
                # with none named (no tests found, ctest itself) still counts, by the preset's name.
                local named=($(sed -n -e '/(Skipped)$/d' -e "s/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/$p:\1/p" "$copy/ctest.log"))
                ((${#named[@]})) || named=("$p:(ctest failed)")
                failed+=("${named[@]}")
            fi
        done
        [[ $status == build ]] && why=$(tail -n 5 "$copy/build.log")
        cp "$copy/original" "$file"
        touch "$file"
        [[ $file == CMakePresets.json ]] && configured=()
        # Built back as it stood, so that the next fault's dry runs see its own file alone.
        for p in "${reach[@]}"; do build "$p" >/dev/null 2>&1; done
        if [[ $status == build ]]; then
            echo broken >>"$tally"
            printf 'NOT BUILT   %s: the fault does not compile (%s)\n%s\n' "$name" "$where" "$why"
        elif ((${#failed[@]})); then
            echo killed >>"$tally"
            printf 'killed      %s (%s; %d s; failed: %s)\n' "$name" "${reach[*]}" $((SECONDS - t1)) "${failed[*]}"
        else
            echo survived >>"$tally"
            printf 'SURVIVED    %s (ran the whole suites of %s; %d s)\n' "$name" "${reach[*]}" $((SECONDS - t1))
        fi
    done
}

pids=()
for ((w = 0; w < jobs; w++)); do
    worker "$w" &
    pids+=($!)
done
setup=0
for pid in "${pids[@]}"; do wait "$pid" || setup=1; done
count_of() { cat "$scratch"/tally* 2>/dev/null | grep -cx "$1"; }
killed=$(count_of killed) survived=$(count_of survived) equivalent=$(count_of equivalent) broken=$(count_of broken)
total=${#faults[@]}
printf '%d faults (shard %s, %d copies): %d killed, %d survived, %d equivalent, %d not planted or built; %d s\n' \
    "$total" "$shard" "$jobs" "$killed" "$survived" "$equivalent" "$broken" $((SECONDS - start))
((setup == 0 && survived == 0 && broken == 0 && killed + equivalent == total))
