# recorder_runs.sh - sourced by coverage_test.sh: the recorder's runs, each a path of its own, every
# one logged by qemu -d in_asm into $work/rec.N. The list of what never runs (recorder_not_run.txt)
# is held to these runs, so a run added here may change it: regenerate it as DEVELOPING.md says.
# recorder_run NAME [HOST-OPTION...] -- [HEX...]: one run of the recorder, its env set by the caller.
recorder_run() {
    local name=$1 options=()
    shift
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
    runs=$((runs + 1))
    log_of[$name]=$work/rec.$runs
    on486 -d in_asm -D "$work/rec.$runs" -- "${options[@]}" recorder "$recorder" "$@"
    local status=$?
    grep -E '^FAILED|^ ' "$work/out" | head -5
    check "recorder, $name: every call keeps every rule on a 486" test $status = 0
    [[ -n $notice ]] && check "recorder, $name: says $notice" grep -qF "$notice" "$work/err"
    notice=
}
unset KESTRO_RECORD
# A copy in the scratch directory, so that whatever the recorder writes beside itself stays there.
cp "$recorder" "$work/Kestro.dll"
recorder=$work/Kestro.dll
runs=0 notice=
file=$work/recording.device
# Every result code and frame boundary, plain and dated, as the product's own fixed cases make them,
# then seeded random ones (requests of every length, any clock, long replies), to a new file.
KESTRO_RECORD=$file recorder_run "the fixed cases, then 5 random ones" --fixed -- 486 5
# The series' quick answers (slow by 1 to 150 reads) and its cut frames, long reply and 1,200-read
# wait, appended by other processes; then a dated request. Its time-outs the fixed cases have made.
KESTRO_RECORD=$file recorder_run "the series' slow answers" --calls 1-5 -- 41 05
KESTRO_RECORD=$file recorder_run "the series' frames and slowest wait" --calls 13-17 -- 41 05
KESTRO_RECORD=$file recorder_run "dated, appended" --calls 1 -- 22 05
# The longest request the host takes, and none at all.
KESTRO_RECORD=$file recorder_run "64-byte request" --calls 1 -- $(seq -f '%02g' 10 73)
KESTRO_RECORD=$file recorder_run "no request" --calls 1 --
# No file named: unset or empty, beside itself; longer than the recorder's 1,024 bytes, said once.
# Unset, it adds to Kestro.device beside itself, the name the simulator reads, and says nothing.
recorder_run "KESTRO_RECORD unset" --calls 2 -- 41 05
check "recorder, KESTRO_RECORD unset: adds to Kestro.device beside itself" grep -q '^41 05 -> ' "$work/Kestro.device"
# Empty, as unset: Windows' "set KESTRO_RECORD=" takes the variable away.
rm -f "$work/Kestro.device"
KESTRO_RECORD= recorder_run "KESTRO_RECORD empty" --calls 1 -- 41 05
check "recorder, KESTRO_RECORD empty: adds to Kestro.device beside itself" grep -q '^41 05 -> ' "$work/Kestro.device"
long=$work/$(printf 'x%.0s' $(seq 1100))
notice="KESTRO_RECORD names no file" KESTRO_RECORD=$long recorder_run "KESTRO_RECORD of 1,1xx bytes" --notice --calls 1 -- 41 05
# A recording whose head comes after a byte-order mark, blank lines and comments is added to.
printf '\xef\xbb\xbf# notes\n\n  # more\nrecording\n' >"$work/marked.device"
KESTRO_RECORD=$work/marked.device recorder_run "a recording after a byte-order mark and comments" --calls 1 -- 41 05
check "recorder, a recording after a byte-order mark: added to" grep -q '^41 05 -> ' "$work/marked.device"
# A hand-written script at the path is left alone.
printf '41 05 -> frame 02 02 41 05 46\n' >"$work/script.device"
notice="is not a recording" KESTRO_RECORD=$work/script.device recorder_run "a hand-written script" --notice --calls 2 -- 41 05
# A path that cannot be written, said with Windows' reason: a directory (which cannot be read
# either), a folder that is not there, and a directory where Windows has no words (its number).
notice="cannot append to $work: Access is denied; " KESTRO_RECORD=$work recorder_run "a directory" --notice --calls 2 -- 41 05
notice="cannot append to $work/missing/x.device: The system cannot find the path specified; " \
    KESTRO_RECORD=$work/missing/x.device recorder_run "a missing folder" --notice --calls 1 -- 41 05
notice="cannot append to $work: Windows error 5; " \
    KESTRO_RECORD=$work recorder_run "a directory, no words for it" --refuse FormatMessageA --notice --calls 1 -- 41 05
# Each KERNEL32 call of the append failing in turn, with the error it left (a short write is a
# full disk), kept past the close that succeeds after it; and the voice's own.
full="There is not enough space on the disk" io="The request could not be performed because of an I/O device error"
for failing in "WriteFile|$full" "WriteFile:short|$full" "GetFileSize|$io" "SetFilePointer|$io" "CloseHandle|$full"; do
    import=${failing%%|*}
    notice="cannot append to $file: ${failing#*|}; " KESTRO_RECORD=$file \
        recorder_run "$import failing" --refuse $import --notice --calls 1 -- 41 05
done
notice="KESTRO_RECORD names no file" KESTRO_RECORD=$long recorder_run "no console" --refuse GetStdHandle --notice --calls 1 -- 41 05
KESTRO_RECORD=$file recorder_run "no performance counter" --refuse QueryPerformanceFrequency --calls 1 -- 41 05
# A call the clock times at 4,294,967.295 ms, the most its microseconds hold.
KESTRO_RECORD=$file recorder_run "the longest call the clock can time" --clock-step 4294967295 --calls 1 -- 41 05
