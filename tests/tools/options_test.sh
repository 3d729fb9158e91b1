#!/usr/bin/env bash
# options_test.sh KESTRO KESTRO_MANUAL MAN_PAGE COMPLETION TABLE - every rule of kestro's option
# table, run over every row that names it; the table itself held to TABLE, where a row's rules are
# reviewed; and --help, kestro(1) and the bash completion each naming every row.
set -u
kestro=$1 manual=$2 man_page=$3 completion=$4 expected_table=$5
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }

# expect EXIT PATTERN ARGS...: kestro's exit status and its whole output against an extended regex.
# Run in $tmp, so that the relative names below are the test's own files.
runner=()
expect() {
    local want=$1 pattern=$2; shift 2
    local out status
    out=$(cd "$tmp" && "${runner[@]}" "$kestro" "$@" 2>&1); status=$?
    if [[ $status == "$want" && $out =~ $pattern ]]; then
        pass
    else
        fail "kestro $*"$'\n'"  wanted exit $want and /$pattern/, got exit $status:"$'\n'"$out"
    fi
}

# The table, as kestro_manual prints it from the rows kestro parses with, is the reviewed one: a
# row that loses or gains a rule shows here first.
"$manual" table "$tmp/table" || { echo "FAILED: kestro_manual table"; exit 1; }
if diff "$expected_table" "$tmp/table" >"$tmp/diff"; then pass; else fail "the option table differs from $expected_table (< held, > now):"$'\n'"$(cat "$tmp/diff")"; fi
declare -a names values rules statuses shorts
while IFS=$'\t' read -r name value rule status short; do
    names+=("$name") values+=("$value") rules+=("$rule") statuses+=("$status") shorts+=("$short")
done <"$tmp/table"
has() { [[ ,${rules[$1]}, == *,$2,* ]]; }
((${#names[@]} > 10)) && pass || fail "the table has ${#names[@]} rows"

# Files the rules are tried on: a recording (also a device script kestro reads), a folder, a folder
# that takes no new file, a link to the recording.
printf 'recording\n' >"$tmp/kept.device"
"$kestro" --record "$tmp/kept.device" 41 >/dev/null 2>&1 || fail "kestro --record kept.device 41"
mkdir "$tmp/folder" "$tmp/ro"
chmod 555 "$tmp/ro"
ln -s kept.device "$tmp/link.device"
printf '41 -> reply 01\n' >"$tmp/script.device"
library=$(dirname "$kestro")/libKestro.so

# Rules of every valued row: an empty value and a second one are refused, not dropped; every other
# row takes no value.
for i in "${!names[@]}"; do
    option=${names[$i]}
    if [[ ${values[$i]} != - ]]; then
        expect 64 "^kestro: $option needs a value, and was given an empty one"$'\n' "$option" "" 41
        expect 64 "^kestro: $option needs a value, and was given an empty one"$'\n' "$option=" 41
        expect 64 "^kestro: $option is given twice \\('1', then '2'\\): give it once"$'\n' "$option" 1 "$option" 2 41
    else
        expect 64 "^kestro: $option takes no value"$'\n' "$option=yes" 41
    fi
    # The short form, where there is one, is the same option.
    [[ ${shorts[$i]} != - ]] && expect 64 "^kestro: unknown option '--bogus'" "${shorts[$i]}" --bogus
done

# Rules of every row that needs the simulated bus: refused with --hardware, before or after it.
for i in "${!names[@]}"; do
    has "$i" bus || continue
    option=${names[$i]}
    expect 64 "^kestro: $option needs the simulated bus; --hardware has none"$'\n' --hardware "$option" x.vcd 41
    expect 64 "^kestro: $option needs the simulated bus; --hardware has none"$'\n' "$option" x.vcd --hardware 41
done

# A flag given twice is the flag given once: the same exit status and the same output, the times
# (which follow the host's speed: --json's are held to their run by the JSON test) aside.
untimed() { sed -E 's/[0-9]+\.[0-9]+(e-?[0-9]+)?/TIME/g'; }
for i in "${!names[@]}"; do
    [[ ${values[$i]} == - ]] || continue
    option=${names[$i]}
    once=$(cd "$tmp" && "${runner[@]}" "$kestro" "$option" 41 2>&1 | untimed; exit "${PIPESTATUS[0]}"); once_status=$?
    twice=$(cd "$tmp" && "${runner[@]}" "$kestro" "$option" "$option" 41 2>&1 | untimed; exit "${PIPESTATUS[0]}"); twice_status=$?
    if [[ $twice_status == "$once_status" && $twice == "$once" ]]; then
        pass
    else
        fail "kestro $option $option 41: exit $twice_status, where once gives $once_status:"$'\n'"$twice"
    fi
done

# Rules of every file row: '-' is no file here (standard output holds the report, and no input is
# read from standard input).
for i in "${!names[@]}"; do
    has "$i" file || continue
    option=${names[$i]}
    expect 64 "^kestro: $option -: .* a file[^"$'\n'"]*: name a file"$'\n'"try 'kestro --help'\$" "$option" - 41
done

# Rules of every output row: where it may go, what it may replace, that it can be written, and the
# exit status its row gives when it cannot.
reason_enoent='No such file or directory'
for i in "${!names[@]}"; do
    has "$i" output || continue
    option=${names[$i]} status=${statuses[$i]}
    ((status == 73)) && pass || fail "$option: exit status $status when it cannot be written"
    expect 64 "^kestro: $option folder: not a regular file; the [a-z ]+ goes to a file of its own\$" "$option" folder 41
    expect 64 "^kestro: $option /nonexistent/x.out: there is no folder /nonexistent to write it in\$" \
        "$option" /nonexistent/x.out 41
    # A folder that takes no new file: /proc even for root, and a read-only folder where the test
    # is no root (or can become nobody).
    beside='' ; has "$i" replaced && beside=' \(/proc/x.out.partial, where it grows until it is whole\)'
    expect "$status" "^kestro: cannot write /proc/x.out: its folder /proc takes no new file$beside: $reason_enoent\$" \
        "$option" /proc/x.out 41
    if has "$i" replaced; then
        # A file that is there and cannot be opened for writing is called that, with the system's
        # own reason (procfs refuses the append's seek), never "No such file".
        expect "$status" "^kestro: cannot write /proc/version: it is there and cannot be opened for writing: [A-Z][a-z ]+\$" \
            "$option" /proc/version 41
        [[ $(cd "$tmp" && "$kestro" "$option" /proc/version 41 2>&1) != *"$reason_enoent"* ]] && pass ||
            fail "$option /proc/version: said No such file of a file that is there"
    fi
    # Another output or an input on the same file, also by another path or through a link: refused
    # before anything is written.
    for j in "${!names[@]}"; do
        ((j != i)) && has "$j" file || continue
        other=${names[$j]}
        if has "$j" output; then
            # Outputs both: where nothing is there yet the names are compared, else the files.
            for pair in "same.out same.out" "same.out ./same.out" "same.out $tmp/same.out" "kept.device link.device"; do
                read -r a b <<<"$pair"
                expect 64 " name one file, which kestro would write twice over: name another file\$" \
                    "$option" "$a" "$other" "$b" 41
            done
            [[ -e $tmp/same.out ]] && fail "$option and $other on one file: same.out was made"
        elif [[ $other == --library ]]; then
            expect 64 "^kestro: $option $library and --library $library name one file, which kestro would write while it reads it: name another file\$" \
                "$option" "$library" --library "$library" 41
        else
            for given in kept.device link.device "$tmp/kept.device"; do
                expect 64 "^kestro: $option $given and $other kept.device name one file, which kestro would write while it reads it: name another file\$" \
                    "$option" "$given" "$other" kept.device 41
            done
        fi
    done
    # The library beside kestro, loaded where --library is not given, is an input too (the
    # recorder's for --record; the failing calls' entries kestro writes itself on the simulated bus,
    # through the product).
    loaded=$library
    [[ $option == --record ]] && loaded=$(dirname "$kestro")/recorder/libKestro.so
    expect 64 "^kestro: $option $loaded and the library $loaded name one file, which kestro would write while it reads it: name another file\$" \
        "$option" "$loaded" 41
    # A recording row adds only to a recording or a new file.
    if has "$i" recording; then
        expect 64 "^kestro: script.device is not a recording \\(its first line is not 'recording'\\), and $option would add to it behind its rules: name a new file\$" \
            "$option" script.device 41
        [[ $(cat "$tmp/script.device") == '41 -> reply 01' ]] && pass || fail "$option changed a hand-written script"
    fi
    # A save-file row: the save file is never the dump, nor a file kestro did not write.
    if has "$i" save-file; then
        expect 64 "^kestro: $option x.gtkw: its GTKWave save file would be the dump itself" "$option" x.gtkw 41
        printf 'mine\n' >"$tmp/notes.gtkw"
        expect 64 "^kestro: $option notes.vcd: its GTKWave save file notes.gtkw is there and was not written by kestro" \
            "$option" notes.vcd 41
    fi
done

# An output whose folder goes away during the run (a drive taken out: kestro_hooked moves it at the
# first wait) is said after the exchange, with the system's reason, of the file the user named.
hooked=$(dirname "$kestro")/kestro_hooked
for i in "${!names[@]}"; do
    has "$i" output || continue
    option=${names[$i]}
    rm -rf "$tmp/stick" "$tmp/stick.pulled"
    mkdir "$tmp/stick"
    out=$(cd "$tmp" && KESTRO_TEST_PULL=stick KESTRO_TEST_EVENTS=1:1=PULL "$hooked" "$option" stick/out \
        --scenario silent 41 2>&1 >/dev/null); status=$?
    pattern="(^|"$'\n'")kestro: cannot write stick/out: $reason_enoent \\(the exchange gave result 1\\)\$"
    if [[ $status == "${statuses[$i]}" && $out =~ $pattern ]]; then
        pass
    else
        fail "$option stick/out, the folder pulled at the first wait: exit $status:"$'\n'"$out"
    fi
    if [[ $option == --record ]]; then
        [[ $out == "Kestro: recorder: cannot append to stick/out: $reason_enoent; the exchanges are not recorded"$'\n'* ]] &&
            pass || fail "$option stick/out, the folder pulled: the recorder's line:"$'\n'"$out"
    fi
    # And pulled after the run's one failing call, so that only what the file takes at the run's
    # end (the failing calls' closing gap, the dump's last changes) finds it gone.
    rm -rf "$tmp/stick" "$tmp/stick.pulled"
    mkdir "$tmp/stick"
    printf '* -> silent, echo\n' >"$tmp/two.device"
    out=$(cd "$tmp" && KESTRO_TEST_PULL=stick KESTRO_TEST_EVENTS=2:1=PULL "$hooked" "$option" stick/out \
        --repeat 2 --device two.device 41 2>&1 >/dev/null); status=$?
    if [[ $status == "${statuses[$i]}" && $out =~ $pattern ]]; then
        pass
    else
        fail "$option stick/out, the folder pulled in the second call, after the failing first: exit $status:"$'\n'"$out"
    fi
done

# As a user who is not root: a read-only folder, and a read-only file, each with its reason. Root
# reads past permissions, so there the runs are made as nobody, where setpriv can.
if (($(id -u) != 0)); then
    runner=()
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$tmp"
else
    runner=(skip)
fi
if [[ ${runner[0]:-} != skip ]]; then
    printf 'recording\n' >"$tmp/read-only.device"
    chmod 444 "$tmp/read-only.device"
    for i in "${!names[@]}"; do
        has "$i" output || continue
        option=${names[$i]} status=${statuses[$i]}
        beside='' ; has "$i" replaced && beside=' \(ro/x.out.partial, where it grows until it is whole\)'
        expect "$status" "^kestro: cannot write ro/x.out: its folder ro takes no new file$beside: Permission denied\$" \
            "$option" ro/x.out 41
        expect "$status" "^kestro: cannot write read-only.device: it is there and cannot be opened for writing: Permission denied\$" \
            "$option" read-only.device 41
    done
    [[ $(ls -A "$tmp/ro") == '' ]] && pass || fail "the read-only folder was left: $(ls -A "$tmp/ro")"
    runner=()
else
    echo "note: as root without setpriv: the read-only folder and file are not tried"
fi

# --help, kestro(1) and the completion each name every row.
"$kestro" --help >"$tmp/help"
"$kestro" -h >"$tmp/h"
cmp -s "$tmp/help" "$tmp/h" && pass || fail "-h is not --help"
[[ $("$kestro" -v) == $("$kestro" --version) ]] && pass || fail "-v is not --version"
MANWIDTH=200 man -l "$man_page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' >"$tmp/man"
warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
[[ -z $warnings ]] && pass || fail "man --warnings -l kestro.1:"$'\n'"$warnings"
for section in NAME SYNOPSIS OPTIONS SCENARIOS 'DEVICE SCRIPTS' ENVIRONMENT 'EXIT STATUS' FILES; do
    grep -qx "$section" "$tmp/man" && pass || fail "kestro(1) has no section $section"
done
for variable in KESTRO_DEVICE KESTRO_RECORD; do
    grep -qw "$variable" "$tmp/man" && pass || fail "kestro(1) does not name $variable"
done
for status in 64 69 73 74 130; do
    grep -qE "^ +$status( |\$)" "$tmp/man" && pass || fail "kestro(1) does not give exit status $status"
done
# shellcheck source=/dev/null
source "$completion"
[[ $(complete -p kestro) == 'complete -F _kestro kestro' ]] && pass || fail "complete -p kestro: $(complete -p kestro 2>&1)"
complete_words() { # WORDS...: COMPREPLY for the last word, run where the test's files are
    COMP_WORDS=(kestro "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    pushd "$tmp" >/dev/null && _kestro && popd >/dev/null
    printf '%s\n' "${COMPREPLY[@]}"
}
for i in "${!names[@]}"; do
    option=${names[$i]}
    label=$option
    [[ ${shorts[$i]} != - ]] && label="${shorts[$i]}, $option"
    grep -qE "^  $label( |\$)" "$tmp/help" && pass || fail "--help does not show $label"
    grep -qE "^ +$label( |\$)" "$tmp/man" && pass || fail "kestro(1) does not show $label"
    complete_words "${option:0:4}" | grep -qx -- "$option" && pass || fail "completing ${option:0:4} gives no $option"
    # Each form the row gives: the short one too, among what a lone '-' completes to.
    if [[ ${shorts[$i]} != - ]]; then
        complete_words - | grep -qx -- "${shorts[$i]}" && pass || fail "completing - gives no ${shorts[$i]}"
    fi
    if has "$i" file; then
        complete_words "$option" kep | grep -qx kept.device && pass || fail "completing $option kep gives no kept.device"
    elif [[ ${values[$i]} != - && $option != --scenario ]]; then
        [[ -z $(complete_words "$option" kep) ]] && pass || fail "completing $option kep gives a file"
    fi
done
while read -r scenario; do
    complete_words --scenario "${scenario:0:3}" | grep -qxE -- "$scenario:?" && pass ||
        fail "completing --scenario ${scenario:0:3} gives no $scenario"
    grep -qE "^ +$scenario(\[|:| |\$)" "$tmp/man" && pass || fail "kestro(1) does not show the scenario $scenario"
    expect_not_unknown=$("$kestro" --scenario "$scenario" 41 2>&1)
    [[ $expect_not_unknown != *"unknown scenario"* ]] && pass || fail "--scenario $scenario: $expect_not_unknown"
done < <("$manual" scenarios -)

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
