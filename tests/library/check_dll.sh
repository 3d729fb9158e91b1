#!/usr/bin/env bash
# check_dll.sh OBJDUMP DLL BITS [FLAVOUR] - a Kestro.dll (32 or 64 bits) as a Windows host will meet it.
# A rehearsal flavour (recorder, simulator) has the same export, says what it is, and may import more.
set -u
objdump=$1 dll=$2 bits=$3 flavour=${4:-}
source "$(dirname "$0")/../harness/check.sh"

headers=$("$objdump" -p "$dll")
code=$("$objdump" -d --no-show-raw-insn "$dll")

format=pei-i386
[[ $bits == 64 ]] && format=pei-x86-64
check "machine is $format" grep -q "file format $format\$" <<<"$headers"

# The export table: one entry, ordinal 2, the plain name.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -E '^\s*\[ *[0-9]+\]')
echo "exports: $exports"
check "exactly one export" test "$(wc -l <<<"$exports")" = 1
check "fm_kestro, undecorated" grep -qE '\] fm_kestro$' <<<"$exports"
check "ordinal 2" grep -qE 'Ordinal Base 2$' <<<"$headers"
check "ordinal 2 is fm_kestro" grep -qE '^\s*\[\s*0\] \+base\[\s*2\]' <<<"$headers"

if [[ -n $flavour ]]; then
    check "version resource says it is the $flavour, not for shipping" \
        bash -c 'strings -el "$1" | grep -A1 -x FileDescription | grep -qx "Kestro device $2, not for shipping"' _ "$dll" "$flavour"
    if [[ $bits == 32 ]]; then
        body=$("$objdump" -d --no-show-raw-insn "$dll" | sed -n '/<_fm_kestro@4>:/,/^$/p')
        check "fm_kestro returns with ret \$0x4" grep -qE 'ret +\$0x4' <<<"$body"
    fi
    verdict
    exit
fi

# Imports: the clock alone, from KERNEL32, which every Windows has: no C runtime (msvcrt's 64-bit
# time calls are missing before ME and 2000), nothing to read the environment, open a file or
# allocate.
functions=$("$objdump" -p "$dll" | sed -n '/DLL Name:/,/^$/p' |
    awk '/DLL Name:/ { dll = $3 } NF == 3 && $2 ~ /^[0-9]+$/ { print dll "!" $3 }')
echo "imports:" $functions
check "imports exactly KERNEL32.dll!GetLocalTime" test "$functions" = "KERNEL32.dll!GetLocalTime"
check "carries no debug section" bash -c '! "$1" -h "$2" | grep -q " \.debug_"' _ "$objdump" "$dll"

# A version resource naming the module, with the project's version.
check "version resource names Kestro" bash -c 'strings -el "$1" | grep -A1 -x InternalName | grep -qx Kestro' _ "$dll"
version=$(sed -n 's/^project(Kestro VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check "version resource says version $version" bash -c \
    'strings -el "$1" | grep -A1 -x -e FileVersion -e ProductVersion | grep -cx "$2" | grep -qx 2' _ "$dll" "$version"

if [[ $bits == 32 ]]; then
    # stdcall: the callee pops its one 4-byte argument.
    body=$(sed -n '/<_fm_kestro@4>:/,/^$/p' <<<"$code")
    check "fm_kestro returns with ret \$0x4" grep -qE 'ret +\$0x4' <<<"$body"
fi

# The delay unit survived optimisation: a counter loaded with 50,000 and counted down.
check "the 50,000-iteration delay loop is in the code" grep -qE 'movl +\$0xc350,' <<<"$code"

verdict
