#!/usr/bin/env bash
# readme_test.sh BUILD SOURCE - the commands the READMEs mark for a reader to run ("<!-- run -->"
# before an indented block) run as written, in order, each block stopping at its first failure and
# handing on what it exported, as one terminal would: the kit README's Linux blocks at the top of
# the unpacked Linux archive, the project README's in a scratch folder laid out as a clone whose
# build/release is BUILD. "<!-- run here -->" blocks (./try) run in SOURCE itself, whose build is
# BUILD; the "<!-- cmake -->" block is built as the project it says it belongs in.
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"

# blocks FILE KIT: each marked block's lines without their indent, a NUL after each; KIT picks the
# kit README's "<!-- only ... -->" parts (any for a file without them).
blocks() {
    awk -v kit="$2" '
        /^<!-- only / { keep = 0; for (i = 3; i < NF; i++) if ($i == kit) keep = 1; next }
        /^<!-- all -->$/ { keep = 1; next }
        /^<!-- run -->$/ { armed = keep; block = "#in scratch\n"; next }
        /^<!-- run here -->$/ { armed = keep; block = "#in source\n"; next }
        armed && /^    / { block = block substr($0, 5) "\n"; next }
        armed && /^$/ && block ~ /^#in [a-z]+\n$/ { next }
        armed { printf "%s%c", block, 0; armed = 0; block = "" }
        END { if (armed) printf "%s%c", block, 0 }
    ' keep=1 "$1"
}

# run NAME TAG DIR FILE KIT: every marked block of FILE, in DIR (or in SOURCE where it says so),
# its output kept in $work/TAG.N; a block that fails shows it.
run() {
    local name=$1 tag=$2 dir=$3 count=0 block where
    : >"$work/$tag.env"
    while IFS= read -r -d '' block; do
        count=$((count + 1))
        where=$dir
        [[ $block == '#in source'* ]] && where=$source
        # As in one terminal: what a block exports, the next block has.
        if (cd "$where" && bash -eo pipefail -c 'source "$1"; eval "$2"; export -p | grep -Ev "^declare -x (OLDPWD|PWD)=" >"$1"' _ "$work/$tag.env" "$block") \
            >"$work/$tag.$count" 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            printf 'FAILED: %s, block %s:\n%s\n  gave:\n%s\n' "$name" "$count" "$block" "$(cat "$work/$tag.$count")"
        fi
    done < <(blocks "$4" "$5")
    echo "$name: $count blocks run"
    check "$name marks no block" [ $count -gt 0 ]
}

# The kit README, in the Linux archive the release build made (its archive test left it there).
archive=$(find "$build" -maxdepth 1 -name 'Kestro-*-linux-*.tar.gz')
[[ -f $archive ]] || { echo "FAILED: no Linux archive in $build"; exit 1; }
(cd "$work" && tar xzf "$archive")
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'Kestro-*')
# The program of the reader's own that the link command builds: it calls fm_kestro once.
cat >"$top/my.c" <<'C'
#include <stdio.h>
#include "kestro.h"

int main(void)
{
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
    int32_t result = fm_kestro(buffer);
    printf("result %d, buffer %02X %02X %02X %02X\n", result, buffer[0], buffer[1], buffer[2], buffer[3]);
    return result;
}
C
run "the kit README" kit "$top" "$source/kit/README.md" linux
# What the blocks made does what the README says: the host's calls (block 2) give the results its
# comments promise, and the linked program finds the library by its kept path (here the simulator
# library, put first, answers it).
promised=$(sed -nE 's|^ *"([0-9A-F ]+)", */\* result ([0-9]):.*|\2|p' "$source/examples/host.c" | tr '\n' ' ')
got=$(sed -nE 's/^call [0-9]+: request .*, result ([0-9]), buffer.*/\1/p' "$work/kit.2" | tr '\n' ' ')
check "the host's results [$got], where host.c promises [$promised]" [ "${promised:-none}" = "$got" ]
out=$(cd "$top" && LD_LIBRARY_PATH=lib/simulator KESTRO_DEVICE=share/doc/Kestro/examples/rehearsal.device ./my 2>&1)
check "the linked program: $out" [ "$out" = "result 0, buffer 02 00 41 05" ]
rpath=$(readelf -d "$top/my" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
check "the linked program keeps the path '$rpath', not $top/lib" \
    [ "$(realpath -m "${rpath:-/none}")" = "$(realpath "$top/lib")" ]

# The project README: a folder laid out as the clone, with the build in its place, and the reader's
# program app.c. ./try runs in the source itself, and so wants its build there.
[[ $build -ef $source/build/release ]] || { echo "FAILED: $build is not $source/build/release, which ./try builds"; exit 1; }
mkdir -p "$work/clone/build"
cp -r "$source/decoders" "$work/clone/"
cp "$top/my.c" "$work/clone/app.c"
ln -s "$build" "$work/clone/build/release"
run "the README" readme "$work/clone" "$source/README.md" any
check "./try's exchange: $(head -n 2 "$work/readme.1" | tr '\n' ' ')" grep -q '^result    0: ' "$work/readme.1"
last=$(find "$work" -maxdepth 1 -name 'readme.*' ! -name '*.env' | sort -t. -k2 -n | tail -n 1)
check "the README's app: $(cat "$last")" [ "$(cat "$last")" = "result 0, buffer 02 00 41 05" ]
# The find_package snippet, as the project around it: app from app.c, found by CMAKE_PREFIX_PATH.
snippet=$(awk '/^<!-- cmake -->$/ { armed = 1; next } armed && /^```cmake$/ { inside = 1; next }
               inside && /^```$/ { exit } inside { print }' "$source/README.md")
mkdir "$work/consumer"
cp "$work/clone/app.c" "$work/consumer/"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(app C)\nadd_executable(app app.c)\n%s\n' "$snippet" \
    >"$work/consumer/CMakeLists.txt"
kestro_dir=$(source "$work/readme.env" && echo "$KESTRO_DIR")
check "the README names a find_package snippet" [ -n "$snippet" ]
check "the find_package snippet builds against $kestro_dir" bash -c 'cmake -S "$1" -B "$1/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$2" >"$1/log" 2>&1 && cmake --build "$1/build" >>"$1/log" 2>&1 || { cat "$1/log"; exit 1; }' \
    _ "$work/consumer" "$kestro_dir"
out=$(LD_LIBRARY_PATH=$kestro_dir/lib/simulator KESTRO_DEVICE=$kestro_dir/share/doc/Kestro/examples/rehearsal.device \
    "$work/consumer/build/app" 2>&1)
check "the find_package program: $out" [ "$out" = "result 0, buffer 02 00 41 05" ]

verdict
