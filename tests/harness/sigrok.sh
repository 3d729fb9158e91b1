# sigrok.sh - sourced: kestro_rows DUMP OUT ERR [READER-OPTION...] writes the kestro decoder's rows of
# DUMP, by sigrok-cli, to OUT and its messages to ERR, and gives sigrok-cli's status. Nothing is
# forgiven: the decoder pays libsigrokdecode 0.5.3's references to True and False ahead, so a
# "Fatal Python error: bool_dealloc" (exit 134), during the decoding or at its exit, fails the test.
kestro_rows() {
    local dump=$1 out=$2 err=$3
    shift 3
    sigrok-cli -i "$dump" "$@" -P kestro -A kestro >"$out" 2>"$err"
}
