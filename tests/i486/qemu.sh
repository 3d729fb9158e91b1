# qemu.sh - sourced by the 486 tests: the 486 host from the release build, and qemu-i386, without
# which each test says so and counts as skipped (exit 77), never as passed.
host=$1
if [[ ! -x $host ]]; then
    echo "$host is missing: build it first with cmake --workflow --preset release" >&2
    exit 1
fi
if ! command -v qemu-i386 >/dev/null; then
    echo "SKIPPED: qemu-i386 is missing, so nothing runs on a 486 model (cmake/deps.sh all installs qemu-user)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../harness/check.sh"

# on486 [QEMU-OPTION...] -- HOST-ARGUMENT...: the host on qemu's 486, its output kept in $work/out.
on486() {
    local options=()
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
    qemu-i386 -cpu 486 "${options[@]}" "$host" "$@" >"$work/out" 2>"$work/err"
}
