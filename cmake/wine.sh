#!/bin/sh
# wine.sh LOADER PROGRAM [ARGS...] - run a Windows program under Wine's LOADER (wine or wine64).
# Where this kernel cannot execute the loader at all (no 32-bit support, for the 32-bit one) it
# says so in one line and exits 77, which the tests count as skipped, never as passed.
loader=$1
shift
if [ ! -x "$loader" ]; then
    echo "wine.sh: $loader is missing: install Wine (see .ci/run)" >&2
    exit 1
fi
"$loader" --version >/dev/null 2>&1
if [ $? -eq 126 ]; then
    echo "skipped: this kernel cannot execute $loader (a kernel without 32-bit support?), so the Windows tests did not run"
    exit 77
fi
# A new prefix is made once, quietly, before the program's own output is looked at; tests that
# start side by side wait for the one that makes it, rather than run in a half-made prefix.
if [ -n "${WINEPREFIX:-}" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c '[ -d "$1" ] || "$2" wineboot --init >/dev/null 2>&1' sh "$WINEPREFIX" "$loader"
    # The prefix's server stays up a minute after its last program ends: programs started one
    # after another then never meet a server on its way out ("wine client error: ... Connection
    # reset by peer", seen when two tests start programs side by side on a busy machine).
    server=$(dirname "$loader")/wineserver
    [ -x "$server" ] && "$server" -p60 >/dev/null 2>&1
fi
exec "$loader" "$@"
