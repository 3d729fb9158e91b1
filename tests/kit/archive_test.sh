#!/usr/bin/env bash
# archive_test.sh check|run BUILD SOURCE FLAVOUR [RUNNER...] - the release archive of a build.
#   check: cpack makes it in BUILD, where the README says it is; unpacked, it holds exactly the files
#          its own README's table lists, and that table lists no file it lacks; each file has a right
#          SHA-256 sum; on Windows both import libraries link a stdcall host against Kestro.dll.
#   run:   a host linked by Microsoft's linker (lld-link) against that archive's Kestro.lib starts
#          under Wine beside its Kestro.dll.
set -u
mode=$1 build=$2 source=$3 flavour=$4
shift 4
runner=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"

if [[ $mode == check ]]; then
    rm -f "$build"/Kestro-*.zip "$build"/Kestro-*.tar.gz
    cpack --config "$build/CPackConfig.cmake" -B "$build" >"$work/cpack.log" 2>&1 ||
        { echo "FAILED: cpack"; cat "$work/cpack.log"; exit 1; }
fi
archive=$(find "$build" -maxdepth 1 -type f \( -name 'Kestro-*.zip' -o -name 'Kestro-*.tar.gz' \))
[[ -n $archive && $(wc -l <<<"$archive") == 1 ]] || { echo "FAILED: no single archive in $build: $archive"; exit 1; }
echo "archive: $archive"
(cd "$work" && cmake -E tar xf "$archive")
top=$work/$(basename "$archive" | sed -E 's/\.(zip|tar\.gz)$//')

if [[ $mode == check ]]; then
    listing=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    readme=$top/README.md
    [[ $flavour == linux ]] && readme=$top/share/doc/Kestro/README.md
    # The files the README's table names: each backquoted name in the first column of its rows.
    listed=$(awk '/^## What is in this archive/ { on = 1; next } /^## / { on = 0 }
                  on && /^\| `/ { split($0, cells, "|"); cell = cells[2]
                      while (match(cell, /`[^`]+`/)) { print substr(cell, RSTART + 1, RLENGTH - 2); cell = substr(cell, RSTART + RLENGTH) } }' \
                 "$readme" | LC_ALL=C sort)
    check "the README's table lists files ($(wc -l <<<"$listed"))" test -n "$listed"
    check "the archive holds exactly the files its README lists (< README, > archive)" \
        diff <(echo "$listed") <(echo "$listing")
    check "its README describes this kit alone" bash -c \
        '! grep -q -- "<!--" "$1" && grep -q "^# Kestro [0-9.]*: the $2 kit$" "$1"' _ "$readme" \
        "$(case $flavour in win32) echo 32-bit Windows ;; win64) echo 64-bit Windows ;; *) echo Linux ;; esac)"
    check "every sum is right" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' _ "$top"
    # GNU's reader takes one space too; others want the standard line: the sum, two spaces, the name.
    check "every line of SHA256SUMS is a sum, two spaces and a name" \
        bash -c '! grep -Evx "[0-9a-f]{64}  [^ ].*" "$1"' _ "$top/SHA256SUMS"
    check "every file but SHA256SUMS has a sum" \
        diff <(grep -vx SHA256SUMS <<<"$listing") <(awk '{print $2}' "$top/SHA256SUMS" | LC_ALL=C sort)
    check "the licence is the project's" cmp "$source/LICENSE" "$(find "$top" -name LICENSE)"
    # Reproducible: packaged again, elsewhere, under another umask and another time zone, it is the same
    # bytes. The zone is east of UTC since before 1980, zip's first day and the time of a tree that is
    # no clone, so that a zip dated in local time differs there too (Kiritimati was west of UTC then);
    # its entries go in name order, each owned by 0 and dated alike.
    (umask 077 && TZ=Asia/Tokyo cpack --config "$build/CPackConfig.cmake" -B "$work/again" >"$work/again.log" 2>&1) ||
        { echo "FAILED: cpack again"; cat "$work/again.log"; }
    check "packaged twice, the archive is the same bytes" cmp "$archive" "$work/again/$(basename "$archive")"
    if [[ $archive == *.zip ]]; then
        entries=$(unzip -Z1 "$archive") stamps=$(unzip -Z -T "$archive" | awk '$7 ~ /^[0-9]{8}\.[0-9]{6}$/ { print $3, $7 }' | sort -u)
    else
        entries=$(tar tzf "$archive") stamps=$(tar tvzf "$archive" --numeric-owner --full-time | awk '{ print $2, $4, $5 }' | sort -u)
    fi
    check "its entries go in name order" diff <(echo "$entries") <(LC_ALL=C sort <<<"$entries")
    check "its entries have one owner and one time: $(echo $stamps)" test "$(wc -l <<<"$stamps")" = 1
fi

if [[ $flavour == win* ]]; then
    if [[ $flavour == win32 ]]; then
        target=i686 entry=_start@0 machine=x86
    else
        target=x86_64 entry=start machine=x64
    fi
    # Microsoft's linker, with no C runtime at all.
    clang --target=$target-pc-windows-msvc -ffreestanding -O1 -I"$top" -c "$source/tests/kit/import_consumer.c" \
        -o "$work/consumer.obj" &&
        lld-link /nologo /nodefaultlib /entry:start /subsystem:console /machine:$machine "$work/consumer.obj" \
            "$top/Kestro.lib" /out:"$top/msvc_consumer.exe" >"$work/msvc.log" 2>&1
    linked=$?
    if [[ $mode == check ]]; then
        check "lld-link links a host against Kestro.lib" test $linked = 0
        cat "$work/msvc.log"
        check "that host imports fm_kestro from Kestro.dll" bash -c \
            '"$1" -p "$2" | grep -A3 "DLL Name: Kestro.dll" | grep -qE "^\s+[0-9a-f]+\s+[0-9]+\s+fm_kestro$"' \
            _ "$target-w64-mingw32-objdump" "$top/msvc_consumer.exe"
        # MinGW's linker, with no warning about stdcall fix-ups.
        "$target-w64-mingw32-gcc-win32" -nostdlib -Wl,-e,$entry -I"$top" "$source/tests/kit/import_consumer.c" \
            "$top/libKestro.dll.a" -o "$work/mingw_consumer.exe" >"$work/mingw.log" 2>&1
        check "MinGW links a host against libKestro.dll.a" test $? = 0
        check "without a warning" test ! -s "$work/mingw.log"
        cat "$work/mingw.log"
        check "that host imports fm_kestro from Kestro.dll" bash -c \
            '"$1" -p "$2" | grep -A3 "DLL Name: Kestro.dll" | grep -qE "^\s+[0-9a-f]+\s+[0-9]+\s+fm_kestro$"' \
            _ "$target-w64-mingw32-objdump" "$work/mingw_consumer.exe"
    else
        "${runner[@]}" "$top/msvc_consumer.exe"
        status=$?
        [[ $status == 77 ]] && exit 77
        check "the lld-linked host starts beside Kestro.dll (exit 7, got $status)" test $status = 7
    fi
fi
verdict
