#!/usr/bin/env bash
# map_test.sh - the coverage map's comparison (map.py) fails where the run and the list differ: on a
# small tree with made-up gcovr and Python coverage figures, the list that matches passes, and each
# list planted wrong in one way (a figure off, an entry missing or stale, no reason, a row that is no
# entry) is refused; a "wall time" entry is not compared.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/../harness/check.sh"

mkdir -p "$work/tree/src" "$work/tree/decoders/kestro" "$work/tree/tools"
printf 'int f(int x)\n{\n    if (x)\n        return 1;\n    return 0;\n}\n' >"$work/tree/src/a.cpp"
printf 'int tick() { return 0; }\n' >"$work/tree/tools/ticker.cpp"
: >"$work/tree/src/b_win32.cpp"
printf 'def g(x):\n    if x:\n        return 2\n    return 3\n' >"$work/tree/decoders/kestro/pd.py"
# f: line 5 never ran, and line 3's branch into it never taken; tick: its line never ran.
cat >"$work/gcovr.json" <<'JSON'
{"files": [{"file": "src/a.cpp", "functions": [{"name": "f(int)", "lineno": 1}],
            "lines": [{"line_number": 1, "count": 3, "branches": []},
                      {"line_number": 3, "count": 3, "branches": [{"count": 3}, {"count": 0}]},
                      {"line_number": 4, "count": 3, "branches": []},
                      {"line_number": 5, "count": 0, "branches": []}]},
           {"file": "tools/ticker.cpp", "functions": [{"name": "tick()", "lineno": 1}],
            "lines": [{"line_number": 1, "count": 0, "branches": []}]}]}
JSON
# g: line 4 never ran, nor the branch from line 2 to it.
cat >"$work/decoder.json" <<'JSON'
{"files": {"decoders/kestro/pd.py": {"missing_lines": [4], "missing_branches": [[2, 4]],
           "summary": {"covered_lines": 3, "num_statements": 4, "covered_branches": 1, "num_branches": 2}}}}
JSON
sound='src/a.cpp | f | 1 lines, 1 branches | untested case: x zero
src/b_win32.cpp | (whole file) | not built | Windows-only: built by the Windows presets
tools/ticker.cpp | tick | 1 lines, 0 branches | wall time: a second into a call
decoders/kestro/pd.py | g | 1 lines, 1 branches | to test: a false x'
map() { # LIST-TEXT: map.py's status for that list
    printf '%s\n' "$1" >"$work/list"
    python3 "$here/map.py" "$work/tree" "$work/gcovr.json" "$work/decoder.json" "$work/list" >"$work/said" 2>&1
}
map "$sound"
check "the list that matches the run passes: $(tr '\n' '|' <"$work/said")" test $? = 0
check "and the figures are the tree's: $(grep '^src/' "$work/said")" grep -Eqx 'src/ +3 of +4 +1 of +2' "$work/said"
while IFS='|' read -r name expression; do
    map "$(printf '%s\n' "$sound" | sed -E "$expression")"
    status=$?
    check "a list with $name is refused (exit $status): $(grep -E 'DIFFERS|NO REASON|not FILE' "$work/said" | head -n 1)" \
        test "$status" != 0
done <<'PLANTS'
a line count one short|s/^(src\/a.cpp \| f \| )1 lines/\10 lines/
a branch count one over|s/^(decoders.*), 1 branches/\1, 2 branches/
an entry missing|/^src\/a.cpp/d
a stale entry|$a src/gone.cpp | h | 1 lines, 0 branches | untested case: nothing
a Windows-only file left out|/b_win32/d
no reason|s/\| to test: a false x$/| REASON?/
a row that is no entry|$a src/a.cpp | f
PLANTS
map "$(printf '%s\n' "$sound" | sed 's/^\(tools.*\) | 1 lines, 0 branches/\1 | 3 lines, 2 branches/')"
check "a wall time entry's figures are not compared: $(tr '\n' '|' <"$work/said")" test $? = 0
verdict
