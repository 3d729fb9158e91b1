#!/usr/bin/env bash
# product_test.sh HOST DLL - the shipped Kestro.dll on qemu's 486, mapped away from its base so that
# its relocations are applied (kestro_486_coverage runs it at its base): the fixed cases for every
# result, then seeded random exchanges (KESTRO_SEED=N replays a seed, KESTRO_RANDOM_CASES=N runs more).
set -u
source "$(dirname "$0")/qemu.sh" "$1"
dll=$2
seed=${KESTRO_SEED:-$(( (RANDOM << 15 | RANDOM) % 1000000000 ))}
on486 -- --move product "$dll" "$seed" "${KESTRO_RANDOM_CASES:-30}"
status=$?
grep -v '^ok ' "$work/out"
check "every call keeps every rule on a 486" test $status = 0
check "relocated: it says so" grep -q 'relocated from its base' "$work/out"
verdict
