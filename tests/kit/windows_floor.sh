#!/usr/bin/env bash
# windows_floor.sh BUILD SOURCE win32|win64 [HOST486] - the oldest Windows and processor each binary of the
# kit's archive needs, measured: every import looked up in windows_imports.txt, the 32-bit code
# searched for instructions a 486 lacks. The measured table must be the one the kit's README states,
# Kestro.dll must import GetLocalTime alone, the recorder KERNEL32 alone, and no binary may carry
# debug sections. HOST486, the Linux program that runs the 32-bit DLLs on a 486 CPU model, must itself
# hold nothing a 486 lacks.
set -u
build=$1 source=$2 flavour=$3 host486=${4:-}
here=$(dirname "$0")
table=$here/windows_imports.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"
if [[ $flavour == win32 ]]; then triple=i686-w64-mingw32; else triple=x86_64-w64-mingw32; fi
objdump=$triple-objdump

# The instructions of the file's code that a 486 lacks, one a line: cmov and fcmov, fcomi and
# fucomi, rdtsc, rdpmc, cmpxchg8b, sysenter and sysexit (Pentium and later), MMX and SSE registers,
# and the long NOP 0f 1f (i686), which assemblers pad with when told i686.
i486_lacks() {
    "$objdump" -d -j .text --insn-width=16 "$1" |
        grep -E $'\t(cmov[a-z]*|fcmov[a-z]*|fu?comip?|rdtsc|rdpmc|cmpxchg8b|sysenter|sysexit)( |$)|%[xy]?mm[0-9]|:\t(66 )*0f 1f '
}

# DLL!function for each import.
imports() {
    "$objdump" -p "$1" | sed -n '/DLL Name:/,/^$/p' |
        awk '/DLL Name:/ { dll = $3 } NF == 3 && $2 ~ /^[0-9]+$/ { print dll "!" $3 }'
}

# The oldest Windows that has every import: 95 or 98 (each with NT 4), or the imports it lacks.
windows_floor() {
    local floor=95 entry unknown=()
    while IFS='!' read -r dll fn; do
        entry=$(awk -v d="$dll" -v f="$fn" 'tolower($1) == tolower(d) && $2 == f { print $3; exit }' "$table")
        case $entry in
        95) ;;
        98) floor=98 ;;
        *) unknown+=("$dll!$fn") ;;
        esac
    done < <(imports "$1")
    if ((${#unknown[@]})); then
        echo "newer than NT 4: ${unknown[*]}"
    else
        echo "Windows $floor, NT 4"
    fi
}

if [[ $flavour == win32 ]]; then
    # The search itself, on code assembled here: each line must be found, or must not be.
    while IFS='|' read -r expect insn; do
        printf '\t%s\n' "$insn" >"$work/one.s"
        "$triple-as" -o "$work/one.o" "$work/one.s" || { echo "FAILED: cannot assemble $insn"; failed=$((failed + 1)); continue; }
        found=no
        [[ -n $(i486_lacks "$work/one.o") ]] && found=yes
        check "'$insn' is found: $expect" test $found = "$expect"
    done <<'CASES'
yes|cmove %eax,%ebx
yes|cmovnbe (%ecx),%edx
yes|fcmovb %st(1),%st
yes|fcomi %st(1),%st
yes|fucomip %st(1),%st
yes|rdtsc
yes|rdpmc
yes|cmpxchg8b (%eax)
yes|sysenter
yes|movq %mm0,%mm1
yes|movaps %xmm0,%xmm1
yes|nopw 0x0(%eax,%eax,1)
yes|nopl (%eax)
no|bswap %eax
no|cmpxchg %ebx,(%eax)
no|xadd %eax,(%ebx)
no|nop
no|lea 0x0(%esi),%esi
no|fcomp %st(1)
no|in (%dx),%al
no|out %al,(%dx)
no|movl $0xc350,(%esp)
CASES
fi

if [[ -n $host486 ]]; then
    if [[ -f $host486 ]]; then
        lacks=$(i486_lacks "$host486")
        check "the 486 host $host486 holds nothing a 486 lacks" test -z "$lacks"
        [[ -n $lacks ]] && head -5 <<<"$lacks"
    else
        check "the 486 host $host486 is built (cmake --workflow --preset release)" false
    fi
fi

archive=$(find "$build" -maxdepth 1 -type f -name "Kestro-*-$flavour.zip")
[[ -n $archive && $(wc -l <<<"$archive") == 1 ]] || { echo "FAILED: no single archive in $build"; exit 1; }
(cd "$work" && cmake -E tar xf "$archive")
top=$work/$(basename "$archive" .zip)

measured=$work/measured
for binary in $(cd "$top" && find . -type f \( -name '*.dll' -o -name '*.exe' \) | sed 's|^\./||' | LC_ALL=C sort); do
    [[ $binary == msvc_consumer.exe ]] && continue # left by the import-run test
    file=$top/$binary
    if [[ $flavour == win32 ]]; then
        processor=486
        lacks=$(i486_lacks "$file")
        [[ -n $lacks ]] && processor="i686 ($(wc -l <<<"$lacks") instructions a 486 lacks)"
        echo "| \`$binary\` | $(windows_floor "$file") | $processor |" >>"$measured"
    fi
    sections=$("$objdump" -h "$file" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
    check "$binary carries no debug section" test -z "$sections"
    [[ -n $sections ]] && echo "  $sections"
done
check "Kestro.dll imports KERNEL32.dll!GetLocalTime alone" test "$(imports "$top/Kestro.dll")" = "KERNEL32.dll!GetLocalTime"
# The recorder goes where Kestro.dll goes: KERNEL32 alone, no C runtime, neither a DLL nor linked in.
check "the recorder imports from KERNEL32.dll alone: $(imports "$top/recorder/Kestro.dll" | tr '\n' ' ')" \
    bash -c '! grep -qv "^KERNEL32.dll!" <<<"$1"' _ "$(imports "$top/recorder/Kestro.dll")"
# Its calls by name: each one Windows 95 and NT 4 export (95 in windows_imports.txt), and a new one
# must be added here, having been looked up there.
recorder_imports="CloseHandle CreateFileA FormatMessageA GetEnvironmentVariableA GetFileSize GetLastError GetLocalTime"
recorder_imports+=" GetModuleFileNameA GetStdHandle OutputDebugStringA QueryPerformanceCounter QueryPerformanceFrequency"
recorder_imports+=" ReadFile SetFilePointer WriteFile"
check "the recorder imports these and no others: $recorder_imports" \
    test "$(imports "$top/recorder/Kestro.dll" | sed 's/^KERNEL32.dll!//' | LC_ALL=C sort | tr '\n' ' ')" = "$recorder_imports "
for fn in $recorder_imports; do
    check "KERNEL32.dll!$fn is one Windows 95 and NT 4 export" grep -qx "KERNEL32.dll $fn 95" "$table"
done
check "the recorder is a few tens of kilobytes, no runtime linked in ($(wc -c <"$top/recorder/Kestro.dll") bytes)" \
    test "$(wc -c <"$top/recorder/Kestro.dll")" -lt 100000
echo "imports of Kestro.dll: $(imports "$top/Kestro.dll" | tr '\n' ' ')"

if [[ $flavour == win32 ]]; then
    # The README's rows: a line of the table under its heading, the binary's count of instructions
    # left out (the measured table says how many, the README what they mean).
    stated=$(awk '/^## Where each binary runs/ { on = 1; next } /^## / { on = 0 } on && /^\| `/' "$top/README.md")
    check "the README states each binary's floor as measured (< README, > measured)" \
        diff <(echo "$stated") <(sed -E 's/ \([0-9]+ instructions a 486 lacks\)/ (Pentium Pro)/' "$measured")
    cat "$measured"
fi
verdict
