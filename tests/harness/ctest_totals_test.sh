#!/usr/bin/env bash
# ctest_totals_test.sh SOURCE - ./check's closing line (cmake/ctest_totals.py) over records that the
# ctest here writes for a tiny project of passing, failing, skipped and fixture-starved tests, and
# over presets that left no record, a cut one or one without tests.
set -euo pipefail
source=$1
totals=$source/cmake/ctest_totals.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/project" "$work/log"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.21)
project(totals NONE)
enable_testing()
add_test(NAME ok_1 COMMAND true)
add_test(NAME ok_2 COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME skips_by_code COMMAND sh -c "exit 77")
set_tests_properties(skips_by_code PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips_by_words COMMAND echo "skipped: this kernel cannot execute wine")
set_tests_properties(skips_by_words PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
add_test(NAME setup_fails COMMAND false)
set_tests_properties(setup_fails PROPERTIES FIXTURES_SETUP made)
add_test(NAME needs_setup COMMAND true)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED made)
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null
(cd "$work/build" && ctest --output-junit "$work/log/mixed.xml" >/dev/null 2>&1) || true
(cd "$work/build" && ctest -R '^ok_' --output-junit "$work/log/green.xml" >/dev/null 2>&1)
(cd "$work/build" && ctest -R '^no_such_test$' --output-junit "$work/log/empty.xml" >/dev/null 2>&1) || true
head -c 200 "$work/log/mixed.xml" >"$work/log/cut.xml" # a record whose writer died

status=0
expect() { # WANTED PRESET...: the line for these presets' records
    local wanted=$1 got
    shift
    got=$("$totals" "$work/log" "$@")
    if [[ $got == "$wanted" ]]; then
        echo "ok: $* -> $got"
    else
        echo "FAILED: $* gave '$got', wanted '$wanted'"
        status=1
    fi
}
# Cases: the presets, and the line they must give. A fixture-starved test is a failure, not a skip;
# a preset without a record (it never built) or with a cut one is one failure, never nothing.
expect "2 passed, 0 failed" green
expect "2 passed, 3 failed, 2 skipped" mixed
expect "4 passed, 3 failed, 2 skipped" green mixed
expect "2 passed, 1 failed" green never_built
expect "2 passed, 1 failed" green cut
expect "2 passed, 1 failed" green empty
expect "0 passed, 1 failed" never_built
exit $status
