#!/usr/bin/env bash
# readme_test.sh BUILD SOURCE - what the READMEs and docs/ show a reader holds for this build:
# - "<!-- run -->" before an indented block: its commands run as written, in order, each block
#   stopping at its first failure and handing on what it exported, as one terminal would: the kit
#   README's Linux blocks at the top of the unpacked Linux archive, the project README's and docs/'s
#   in a scratch folder laid out as a clone whose build/release is BUILD. "<!-- run here -->" blocks
#   (./try) run in SOURCE itself, whose build is BUILD.
# - "<!-- output -->" before an indented block: its "$ " lines are commands run so; the other lines
#   must be what they print (stdout and stderr), exactly, but for lengths in time ("12.5 µs"), which
#   vary from run to run, and "..." lines, which stand for any lines.
# - "<!-- file: NAME -->" before a fenced block: the reader's file NAME in the scratch clone.
# - a backquoted message followed by "<!-- said -->", and each line of a block after a
#   "<!-- said -->" line: a message the program prints, found in the transcripts
#   (tests/*/*.expected), in what the blocks above printed, or in the source's string literals
#   (for what only Windows or the real ports print). A message reworded in the code fails here until
#   its documents follow.
# The "<!-- cmake -->" block is built as the project it says it belongs in.
set -u
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap '[[ -n ${KESTRO_KEEP:-} ]] || rm -rf "$work"' EXIT
source "$(dirname "$0")/../harness/check.sh"

# blocks FILE KIT: each marked block's lines without their indent, a NUL after each; KIT picks the
# kit README's "<!-- only ... -->" parts (any for a file without them).
blocks() {
    awk -v kit="$2" '
        /^<!-- only / { keep = 0; for (i = 3; i < NF; i++) if ($i == kit) keep = 1; next }
        /^<!-- all -->$/ { keep = 1; next }
        /^<!-- run -->$/ { armed = keep; block = "#in scratch\n"; next }
        /^<!-- run here -->$/ { armed = keep; block = "#in source\n"; next }
        /^<!-- output -->$/ { armed = keep; block = "#out scratch\n"; next }
        armed && /^    / { block = block substr($0, 5) "\n"; next }
        armed && /^$/ && block ~ /^#(in|out) [a-z]+\n$/ { next }
        armed { printf "%s%c", block, 0; armed = 0; block = "" }
        END { if (armed) printf "%s%c", block, 0 }
    ' keep=1 "$1"
}

# output_block ENV BLOCK: run BLOCK's "$ " lines in order, with what ENV exports, and hold what they
# print to the block's other lines (see the top); print what they printed, or how it differs.
output_block() {
    local env=$1 line out
    : >"$work/expected"
    : >"$work/actual"
    while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
            bash -o pipefail -c 'source "$1"; eval "$2"' _ "$env" "${line#\$ }" >>"$work/actual" 2>&1
        else
            printf '%s\n' "$line" >>"$work/expected"
        fi
    done < <(printf '%s' "${2#*$'\n'}")
    grep -q '^\$ ' <<<"$2" || { echo "an output block with no command"; return 1; }
    perl -e '
        sub slurp { local $/; open my $f, "<", $_[0] or die; my $t = <$f>; $t =~ s/\b\d+(?:\.\d+)? (?:µs|ms|s)\b/T/g; $t }
        my ($want, $got) = (slurp($ARGV[0]), slurp($ARGV[1]));
        my $pattern = join "", map { $_ eq "..." ? "(?:[^\n]*\n)*?" : quotemeta($_) . "\n" } split /\n/, $want;
        exit($got =~ /\A$pattern\z/ ? 0 : 1)' "$work/expected" "$work/actual" && { cat "$work/actual"; return 0; }
    diff -u --label shown --label printed "$work/expected" "$work/actual"
    return 1
}

# said FILE CORPUS...: every message FILE quotes as the program's (see the top) is in the CORPUS files,
# each compared with its blanks run together; prints each one that is not.
said() {
    perl -e '
        my ($doc, @corpus) = @ARGV;
        sub squeeze { my $t = shift; $t =~ s/\s+/ /g; $t }
        my $all = "";
        for my $file (@corpus) { local $/; open my $f, "<", $file or next; $all .= squeeze(scalar <$f>) . "\n" }
        local $/; open my $f, "<", $doc or die "$doc: $!"; my $text = <$f>;
        my @quotes;
        push @quotes, squeeze($1) while $text =~ /`([^`]+)`<!-- said -->(?!`)/g;
        while ($text =~ /^<!-- said -->\n\n?((?:    [^\n]*\n)+)/mg) { push @quotes, squeeze(substr $_, 4) for split /\n/, $1 }
        my $missing = 0;
        for my $q (@quotes) { next if index($all, $q) >= 0; print "not printed by the program: $q\n"; $missing++ }
        print scalar(@quotes), " quoted messages in $doc\n";
        exit($missing ? 1 : 0)' "$@"
}

# literals DIR...: the C and C++ string literals of the sources, each run of adjacent ones joined,
# one a line (the messages that only Windows or the real ports print).
literals() {
    find "$@" -name '*.cpp' -o -name '*.h' -o -name '*.c' | LC_ALL=C sort | xargs cat |
        perl -0 -ne 's/\x27(?:[^\x27\\\n]|\\.)\x27//g; s/"\s+"//g; print "$1\n" while /"((?:[^"\\\n]|\\.)*)"/g'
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
        if [[ $block == '#out'* ]]; then
            if (cd "$where" && output_block "$work/$tag.env" "$block" >"$work/$tag.$count" 2>&1); then
                passed=$((passed + 1))
            else
                failed=$((failed + 1))
                printf 'FAILED: %s, output block %s:\n%s\n  differs:\n%s\n' "$name" "$count" "$block" "$(cat "$work/$tag.$count")"
            fi
            continue
        fi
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

# The project README and docs/: a folder laid out as the clone, with the build in its place, and the
# reader's own files the README names. ./try runs in the source itself, and so wants its build there.
[[ $build -ef $source/build/release ]] || { echo "FAILED: $build is not $source/build/release, which ./try builds"; exit 1; }
mkdir -p "$work/clone/build"
cp -r "$source/decoders" "$source/examples" "$source/include" "$work/clone/"
ln -s "$build" "$work/clone/build/release"
awk -v dir="$work/clone" '/^<!-- file: [^ ]+ -->$/ { name = dir "/" $3; next }
    name != "" && /^```/ { if (inside) { close(name); name = ""; inside = 0 } else inside = 1; next }
    inside { print > name }' "$source/README.md"
check "the README shows app.c" test -s "$work/clone/app.c"
touch "$work/clone.start"
run "the README" readme "$work/clone" "$source/README.md" any
check "./try's exchange: $(head -n 2 "$work/readme.1" | tr '\n' ' ')" grep -q '^result    0: ' "$work/readme.1"
pages=0
for page in "$source"/docs/*.md; do
    grep -qE '^<!-- (run|output) -->$' "$page" || continue
    pages=$((pages + 1))
    run "docs/${page##*/}" "docs$pages" "$work/clone" "$page" any
done
check "docs/ marks blocks ($pages pages)" [ $pages -gt 0 ]
# The clone stays clean: what the blocks left outside build/ is what .gitignore covers.
while IFS= read -r left; do
    check "the documents' commands leave $left, which .gitignore covers" git -C "$source" check-ignore -q --no-index "$left"
done < <(cd "$work/clone" && find . -path ./build -prune -o -newer "$work/clone.start" -type f -print | sed 's|^\./||')
app=$(cd "$work/clone" && LD_LIBRARY_PATH=build/kestro/lib/simulator KESTRO_DEVICE=examples/rehearsal.device build/app 2>&1)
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
out=$(cd "$work/clone" && LD_LIBRARY_PATH=$kestro_dir/lib/simulator KESTRO_DEVICE=examples/rehearsal.device \
    "$work/consumer/build/app" 2>&1)
check "the find_package program: $out, where the README's gave: $app" [ -n "$app" ] && [ "$out" = "$app" ]

# Every message the documents quote, against the transcripts, what the blocks printed and the source.
literals "$source/src" "$source/sim" "$source/tools" "$source/flavours" >"$work/literals"
corpus=("$source"/tests/*/*.expected "$work/literals")
for out in "$work"/kit.* "$work"/readme.* "$work"/docs*.*; do [[ $out == *.env ]] || corpus+=("$out"); done
for doc in "$source/README.md" "$source/kit/README.md" "$source"/docs/*.md; do
    check "what ${doc#"$source/"} quotes is printed" said "$doc" "${corpus[@]}"
done
# Every page the README and docs/ link to is there.
for doc in "$source/README.md" "$source"/docs/*.md; do
    while IFS= read -r link; do
        check "${doc#"$source/"} links to $link, which is there" test -e "$(dirname "$doc")/$link"
    done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$doc" | sed -E 's/^\]\(//; s/[#)].*//' | sort -u)
done

# The checks refuse what they exist to refuse: a quote reworded, a line an output never printed.
refuses() { ! "$@" >/dev/null 2>&1; }
in_clone() { (cd "$work/clone" && "$@"); }
printf 'It says `%s`<!-- said -->.\n' "wait 400 is past the 382 waits an exchange can have" >"$work/planted.md"
check "said refuses a planted wrong quote" refuses said "$work/planted.md" "${corpus[@]}"
printf 'It says `%s`<!-- said -->.\n\n<!-- said -->\n\n    %s\n' "the waits go in order" "wait 400 is past the 382 waits" >"$work/planted.md"
check "said refuses a planted wrong block line" refuses said "$work/planted.md" "${corpus[@]}"
printf 'It says `%s`<!-- said -->.\n' "the waits go in order" >"$work/planted.md"
check "said takes a right quote" said "$work/planted.md" "${corpus[@]}"
check "an output block refuses a block with no command" refuses in_clone output_block "$work/readme.env" $'#out scratch\n'
check "an output block refuses a line never printed" refuses in_clone output_block "$work/readme.env" \
    $'#out scratch\n$ build/release/kestro 41 05\ndevice    simulated, echo\n...\nresult    0: a reply came\n...\n'
check "an output block refuses one that shows less than was printed" refuses in_clone output_block "$work/readme.env" \
    $'#out scratch\n$ build/release/kestro 41 05\ndevice    simulated, echo\n'
check "an output block takes elided lines and varying lengths in time" in_clone output_block "$work/readme.env" \
    $'#out scratch\n$ build/release/kestro 41 05\ndevice    simulated, echo\n...\ndata      41 05\n$ echo 1.5 µs\n99 µs\n'

# The exit statuses the documents give are kestro's own: docs/kestro.md's list and the kit README's
# sentence name exactly those its --help names (every status but the result codes 0 to 8).
statuses() { grep -oE '\b(6[0-9]|7[0-9]|1[0-9][0-9])\b' | sort -un | tr '\n' ' '; }
helped=$("$build/kestro" --help | tr '\n' ' ' | grep -oE 'The exit status is.*' | statuses)
listed() { grep -E '^- [0-9]+: ' "$1" | cut -d: -f1 | statuses; }
kit_said() { tr '\n' ' ' <"$1" | grep -oE 'Its exit status is the result code;[^.]*\.[^.]*\.' | statuses; }
check "kestro --help names exit statuses: $helped" [ -n "$helped" ]
check "docs/kestro.md lists the exit statuses --help names: $(listed "$source/docs/kestro.md")" \
    [ "$(listed "$source/docs/kestro.md")" = "$helped" ]
check "the kit README names the exit statuses --help names, but 130: $(kit_said "$source/kit/README.md")" \
    [ "$(kit_said "$source/kit/README.md")130 " = "$helped" ]
sed 's/^- 69: /- 70: /' "$source/docs/kestro.md" >"$work/planted.md"
check "a status listed wrong is refused" [ "$(listed "$work/planted.md")" != "$helped" ]

verdict
