#!/usr/bin/env bash
# run.sh [--write] - the map of what the release suite never runs: the coverage preset (gcc's
# --coverage, read by gcovr) runs the whole release suite, with the kestro decoder measured inside
# sigrok-cli by Python's coverage (sitecustomize.py), and lists, function by function, the lines and
# branches no test reached. It fails where that map is not tests/coverage/unreached.txt; --write
# writes the list anew from the run (keeping the reasons), to be read as a diff. Not part of ./check:
# the instrumented suite takes longer than CI's minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
build=$source/build/coverage
cd "$source"
cmake/deps.sh coverage
nice cmake --preset coverage >/dev/null
nice cmake --build --preset coverage | tail -n 1
find "$build" -name '*.gcda' -delete
data=$build/coverage-data
rm -rf "$data"
mkdir -p "$data"

# The static checks of the built files read the instrumented ones, which carry gcov's runtime (its
# imports, exports and writes at exit): they hold the release build, not this one.
static='^(kestro_library|kestro_dll.*|kestro_archive.*|kestro_package|kestro_readme)$'
# One seed for every random test, so that two runs of the same code draw the same map.
# Some tests run kestro as nobody (setpriv): its counts are written where root's are, so the
# folders that take them, and the files it makes there, are everyone's for this run.
find "$build" -name '*.gcno' -printf '%h\n' | sort -u | xargs -r chmod a+rwx
status=0
umask 000
KESTRO_SEED=1 PYTHONPATH=$here${PYTHONPATH:+:$PYTHONPATH} KESTRO_DECODER_COVERAGE=$data/decoder \
    nice ctest --preset coverage -E "$static" --output-on-failure >"$data/ctest.log" 2>&1 || status=$?
tail -n 4 "$data/ctest.log"
if ((status != 0)); then
    grep -E '\*\*\*Failed|\(Failed\)|\(Timeout\)' "$data/ctest.log" || true
    echo "FAILED: the instrumented release suite did not pass (its log: $data/ctest.log)"
    exit 1
fi

# gcc's counts, by gcovr: exception paths and branches the compiler made unreachable left out.
gcovr --root "$source" --object-directory "$build" --exclude-throw-branches --exclude-unreachable-branches \
    --filter 'src/' --filter 'sim/' --filter 'tools/' --filter 'flavours/' --filter 'examples/' \
    --json "$data/gcovr.json" >/dev/null
# The decoder's, by Python's coverage: one data file a sigrok-cli process, wherever its decoders were.
cat >"$data/coveragerc" <<EOF
[run]
branch = True
[paths]
decoder =
    $source/decoders/kestro
    */decoders/kestro
EOF
shopt -s nullglob
parts=("$data"/decoder.*)
((${#parts[@]})) || { echo "FAILED: no sigrok-cli run measured the decoder"; exit 1; }
python3-coverage combine --rcfile="$data/coveragerc" --data-file="$data/decoder" "${parts[@]}" >/dev/null
python3-coverage json --rcfile="$data/coveragerc" --data-file="$data/decoder" -o "$data/decoder.json" >/dev/null
python3 "$here/map.py" "$source" "$data/gcovr.json" "$data/decoder.json" "$here/unreached.txt" "$@"
