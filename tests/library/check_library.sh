#!/usr/bin/env bash
# check_library.sh LIB - what the shipped shared library exports, imports and keeps after optimisation.
set -u
lib=$1
source "$(dirname "$0")/../harness/check.sh"

exports=$(nm -D --defined-only "$lib" | awk '{print $NF}')
check "exports exactly fm_kestro (got: ${exports//$'\n'/ })" test "$exports" = fm_kestro

imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}')
# Exactly the clock and the runtime's own weak hooks: nothing to read the environment, open a file
# or allocate can creep in unseen.
strong=$(nm -D --undefined-only "$lib" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}' | sort | tr '\n' ' ')
check "imports exactly localtime_r time tzset (got: $strong)" test "$strong" = "localtime_r time tzset "
check "imports no allocator (got: ${imports//$'\n'/ })" \
    bash -c '! grep -qE "^(malloc|calloc|realloc|free|_Zn[wa]|_Zd[la])" <<<"$1"' _ "$imports"

# The delay unit: a counter loaded with 50,000 and counted down in a loop the optimiser kept.
check "the 50,000-iteration delay loop is in the code" \
    bash -c 'objdump -d --no-show-raw-insn "$1" | grep -qE "mov[l]?[[:space:]]+\\\$0xc350,"' _ "$lib"

verdict
