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
# The prefix's server stays up a minute after its last program ends: programs started one after
# another then never meet a server on its way out ("wine client error: ... Connection reset by
# peer", seen when two tests start programs side by side on a busy machine).
# Where no server is running, this starts it and boots the prefix (services, device drivers) here,
# with nothing but /dev/null to inherit: else the program below would start them, they would
# inherit its stdout and stderr, and whoever reads those (ctest) would wait out the server's minute
# for the end of output. wineserver exits 2 where a server is running already. The lock is not
# handed down (-o): the server started under it would hold it for its whole minute.
if [ -n "${WINEPREFIX:-}" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    server=$(dirname "$loader")/wineserver
    flock -o "$WINEPREFIX.lock" sh -c '
        made=; [ -d "$1" ] || made=--init
        if "$3" -p60 || [ -n "$made" ]; then "$2" wineboot $made; fi' sh "$WINEPREFIX" "$loader" "$server" \
        </dev/null >/dev/null 2>&1
fi
exec "$loader" "$@"
