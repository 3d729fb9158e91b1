#!/bin/sh
# run.sh EMULATOR DLL [GTEST-ARGS...] - run the emulated suite against DLL. The emulator is a Linux
# program of the release build; where it is missing the test fails and says how to build it.
emulator=$1
if [ ! -x "$emulator" ]; then
    echo "$emulator is missing: build it first with cmake --workflow --preset release" >&2
    exit 1
fi
shift
exec "$emulator" "$@"
