#!/usr/bin/env bash
# bindings_test.sh SOURCE BUILD - the kit's bindings for C#, Pascal and VB6 against kestro.h, the one
# table of values: each binding carries every value of the header under its name, and no other. The
# C# one, compiled by Mono's mcs, and the Pascal one, by Free Pascal, then call BUILD's simulator
# library: an echo gives result 0 and its bytes, a bad checksum 8 with status 4 and the kept reply.
# Then every binding's one-call helper against one table of outcomes (bindings/outcomes.table):
# each result, status and phase, plain and dated requests at each send time-out, from a stand-in
# library; VB6's by its own lines, carried over to Python, since no VB6 runs here, with requests from
# index 0 and from 1. Last, each binding's declaration of fm_kestro (stdcall) and its buffers (from
# index 0), a check shown to refuse planted copies with the wrong convention or lower bound.
set -u
source=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
bindings=$source/kit/bindings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"

# The header's values as "Enum.Name value": KESTRO_STATUS_* are KestroStatus, KESTRO_PHASE_* KestroPhase,
# the rest KestroResult, named in CamelCase (KESTRO_SEND_LENGTH1 is KestroResult.SendLength1), and
# KESTRO_BUFFER_SIZE is BufferSize.
awk '/^#define KESTRO_[A-Z0-9_]+ +[0-9]+/ {
        name = substr($2, 8); value = $3; group = "KestroResult"
        if (name == "BUFFER_SIZE") { print "BufferSize " value; next }
        if (sub(/^STATUS_/, "", name)) group = "KestroStatus"
        else if (sub(/^PHASE_/, "", name)) group = "KestroPhase"
        n = split(tolower(name), parts, "_"); camel = ""
        for (i = 1; i <= n; i++) camel = camel toupper(substr(parts[i], 1, 1)) substr(parts[i], 2)
        print group "." camel " " value
    }' "$source/include/kestro.h" | LC_ALL=C sort >"$work/header"
check "kestro.h has the values the bindings name ($(wc -l <"$work/header") of them)" test "$(wc -l <"$work/header")" -ge 16

# Each binding's values in the same form: the members of its three enums, and BufferSize.
values() { # FILE: "Enum.Name value" lines
    tr -d '\r' <"$1" | awk '
        { sub(/(\/\/|'"'"').*$/, ""); gsub(/\{[^}]*\}/, "") }  # comments: // and VB6 quote; Pascal braces
        /BufferSize[^=]*= *[0-9]+/ { match($0, /[0-9]+/); print "BufferSize " substr($0, RSTART, RLENGTH) }
        /(enum|Enum) +Kestro(Result|Status|Phase)|Kestro(Result|Status|Phase) *= *\(/ {
            match($0, /Kestro(Result|Status|Phase)/); group = substr($0, RSTART, RLENGTH); next_in = 1 }
        group != "" && /^[ \t]*(End Enum|}|\);)/ { group = ""; next }
        group != "" && /[A-Za-z0-9]+ *= *[0-9]+/ {
            while (match($0, /[A-Za-z][A-Za-z0-9]* *= *[0-9]+/)) {
                pair = substr($0, RSTART, RLENGTH); $0 = substr($0, RSTART + RLENGTH)
                split(pair, kv, / *= */); print group "." kv[1] " " kv[2]
            }
            if ($0 ~ /\);/) group = ""
        }' | LC_ALL=C sort
}
for binding in Kestro.cs Kestro.pas Kestro.bas; do
    values "$bindings/$binding" >"$work/$binding.values"
    if diff "$work/header" "$work/$binding.values" >"$work/diff"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $binding does not carry exactly the values of kestro.h (< header, > binding):"
        cat "$work/diff"
    fi
done

# Each compiled binding calls the simulator library as a host would.
printf '41 06 -> bad-checksum\n42 01 ?? -> stall-request:5\n' >"$work/device"
# After a send time-out the binding knows what was kept; after a bad checksum it cannot, and says so.
want=$'result 0 data 41 05\nresult 3 status 1 kept 01 02 (2 bytes)\nresult 8 status 4 kept (0 bytes, known False) raw 00 04 41 06'
run() { # NAME PROGRAM...: its output is $want
    local name=$1; shift
    local out
    out=$(cd "$work" && LD_LIBRARY_PATH=$build/simulator KESTRO_DEVICE=$work/device "$@" 2>&1)
    if [[ $out == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED: %s called the simulator library:\n%s\n' "$name" "$out"
    fi
}
if mcs -nologo -out:"$work/use_cs.exe" "$bindings/Kestro.cs" "$source/tests/kit/bindings/use_kestro.cs"; then
    run "the C# binding (Mono)" mono "$work/use_cs.exe"
else
    failed=$((failed + 1)); echo "FAILED: mcs cannot compile Kestro.cs"
fi
# -vw -Sew: a warning is an error, as in the project's own code.
if fpc -v0 -vw -Sew -FU"$work" -FE"$work" -Fu"$bindings" -Fl"$build/simulator" -ouse_pas \
    "$source/tests/kit/bindings/use_kestro.pas" >"$work/fpc.log" 2>&1; then
    run "the Pascal binding (Free Pascal)" "$work/use_pas"
else
    failed=$((failed + 1)); echo "FAILED: fpc cannot compile Kestro.pas"; cat "$work/fpc.log"
fi

# The outcomes table: what each helper must make of each buffer, Raw checked against the buffer as
# the helper filled it and the library left it.
table=$source/tests/kit/bindings/outcomes.table
mkdir "$work/fake"
cc -shared -fPIC -o "$work/fake/libKestro.so" "$source/tests/kit/bindings/fake_kestro.c"
python3 - "$table" >"$work/outcomes.want" <<'PY'
import sys
for row in open(sys.argv[1]):
    if row.startswith('#') or not row.strip():
        continue
    request, _, after, outcome = [c.split() for c in row.split('|')]
    raw = ([len(request)] + [int(b, 16) for b in request] + [0] * 12)[:12]
    for i, b in enumerate(after):
        raw[i] = int(b, 16)
    print(' '.join(outcome), 'raw', ' '.join('%02X' % b for b in raw))
PY
outcomes() { # NAME PROGRAM...: its lines are the table's outcomes
    local name=$1; shift
    (cd "$work" && LD_LIBRARY_PATH=$work/fake KESTRO_OUTCOMES=$table "$@" >"$work/outcomes.got" 2>&1)
    check "$name makes the table's $(wc -l <"$work/outcomes.want") outcomes (< wanted, > made): $(diff "$work/outcomes.want" "$work/outcomes.got" | head -n 6)" \
        cmp -s "$work/outcomes.want" "$work/outcomes.got"
}
mcs -nologo -out:"$work/outcomes_cs.exe" "$bindings/Kestro.cs" "$source/tests/kit/bindings/outcomes.cs" &&
    outcomes "C#'s Kestro.Call" mono "$work/outcomes_cs.exe" "$table"
fpc -v0 -vw -Sew -FU"$work" -FE"$work" -Fu"$bindings" -Fl"$work/fake" -ooutcomes_pas \
    "$source/tests/kit/bindings/outcomes.pas" >"$work/fpc.log" 2>&1 &&
    outcomes "Pascal's KestroCall" "$work/outcomes_pas" "$table"
check "fpc compiles the outcomes driver: $(cat "$work/fpc.log")" test -x "$work/outcomes_pas"
outcomes "VB6's KestroCall, by its lines" python3 "$source/tests/kit/bindings/vb6_outcomes.py" "$bindings/Kestro.bas" "$table"
outcomes "VB6's KestroCall, requests from index 1" python3 "$source/tests/kit/bindings/vb6_outcomes.py" \
    "$bindings/Kestro.bas" "$table" 1

# The declarations no Linux run can test: Kestro.dll's fm_kestro is stdcall, which Mono ignores on
# 64-bit and Free Pascal's Linux branch does not use, and the buffer passed starts at index 0.
declared() { # BINDING: silent where fm_kestro is declared stdcall and every buffer from index 0; else why not
    local file=$1
    case $file in
    *.cs)
        awk '/static extern int fm_kestro\(/ { n++; if (last !~ /^\[DllImport\("Kestro\.dll", CallingConvention = CallingConvention\.StdCall\)\]$/) print "fm_kestro is not declared stdcall: " last }
             NF { last = $0; sub(/^[ \t]+/, "", last) }
             END { if (n != 1) print "fm_kestro is declared " n + 0 " times" }' "$file" ;;
    *.pas)
        awk '/^\{\$IFDEF MSWINDOWS\}/ { branch = "windows"; next } /^\{\$ELSE\}/ { branch = "other"; next } /^\{\$ENDIF\}/ { branch = ""; next }
             /^function fm_kestro\(/ {
                 seen[branch]++
                 want = branch == "windows" ? "stdcall" : "cdecl"
                 if ($0 !~ ("\\): Integer; " want "; external KestroLibrary name .fm_kestro.;$")) print "fm_kestro is not " want " on " (branch == "" ? "every platform" : branch == "windows" ? "Windows" : "Linux") ": " $0 }
             /array\[[^]]*\] of Byte/ && !/array\[0\.\./ { print "an array not from index 0: " $0 }
             END { if (seen["windows"] != 1 || seen["other"] != 1) print "fm_kestro is not declared once for Windows and once for Linux" }' "$file" ;;
    *.bas)
        tr -d '\r' <"$file" | awk '/Declare / && /fm_kestro/ { n++; if ($0 !~ /^Public Declare Function fm_kestro Lib "Kestro\.dll" \(ByRef buffer As Byte\) As Long$/) print "fm_kestro is not declared as a stdcall function of Kestro.dll taking the first byte: " $0 }
             /^Option Base/ { print "an Option Base: " $0 }
             /(^|[ \t])(Re)?Dim [^(]*\(/ && !/Dim [^(]*\(0 To / { print "an array without its lower bound 0: " $0 }
             END { if (n != 1) print "fm_kestro is declared " n + 0 " times" }' ;;
    esac
}
for binding in Kestro.cs Kestro.pas Kestro.bas; do
    check "$binding declares fm_kestro stdcall and its buffers from index 0: $(declared "$bindings/$binding")" \
        test -z "$(declared "$bindings/$binding")"
done
# The same check on planted copies, each wrong in one declaration: it must refuse every one.
mkdir "$work/planted"
plant() { # NAME BINDING SED-EXPRESSION: the planted copy differs from the binding and is refused
    local copy=$work/planted/${2%.*}.$(printf '%s' "$1" | tr -c 'A-Za-z0-9' _).${2##*.}
    sed "$3" "$bindings/$2" >"$copy"
    check "the planted $2 ($1) is refused: $(declared "$copy" | head -n 1)" \
        bash -c '! cmp -s "$1" "$2" && test -n "$3"' _ "$bindings/$2" "$copy" "$(declared "$copy")"
}
plant "cdecl" Kestro.cs 's/CallingConvention\.StdCall/CallingConvention.Cdecl/'
plant "no convention said" Kestro.cs 's/, CallingConvention = CallingConvention\.StdCall//'
plant "cdecl on Windows" Kestro.pas '/^{\$IFDEF MSWINDOWS}/,/^{\$ELSE}/s/; stdcall;/; cdecl;/'
plant "stdcall on Linux" Kestro.pas '/^{\$ELSE}/,/^{\$ENDIF}/s/; cdecl;/; stdcall;/'
plant "a buffer from index 1" Kestro.pas 's/array\[0\.\.BufferSize - 1\]/array[1..BufferSize]/'
plant "CDecl" Kestro.bas 's/^Public Declare Function fm_kestro Lib "Kestro.dll"/& CDecl/'
plant "the buffer by value" Kestro.bas 's/(ByRef buffer As Byte)/(ByVal buffer As Byte)/'
plant "a buffer from index 1" Kestro.bas 's/Dim buffer(0 To BufferSize - 1)/Dim buffer(1 To BufferSize)/'
plant "a ReDim without its lower bound" Kestro.bas 's/ReDim KestroCall.Raw(0 To BufferSize - 1)/ReDim KestroCall.Raw(BufferSize - 1)/'
plant "Option Base 1" Kestro.bas 's/^Option Explicit$/&\nOption Base 1/'

verdict
