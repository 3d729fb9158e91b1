# sigrok.sh - sourced: kestro_rows DUMP OUT ERR [READER-OPTION...] writes the kestro decoder's rows of
# DUMP, by sigrok-cli, to OUT and its messages to ERR, and gives sigrok-cli's status. sigrok-cli
# 0.7.2 may abort at exit with one known message (exit 134): that alone is forgiven (status 0, ERR
# emptied), and only where the output is whole.
kestro_rows() {
    local dump=$1 out=$2 err=$3
    shift 3
    sigrok-cli -i "$dump" "$@" -P kestro -A kestro >"$out" 2>"$err"
    local status=$?
    if [[ $status == 134 ]] && grep -q '^Fatal Python error: bool_dealloc' "$err" &&
        ! grep -q 'Traceback\|srd: ' "$err" && tail -n 1 "$out" | grep -q ': result '; then
        : >"$err"
        return 0
    fi
    return $status
}
