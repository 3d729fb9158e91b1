#!/bin/sh
# fixed_clock.sh COMMAND... - COMMAND under a clock set to 2031-07-04 09:15:00 in the zone TZ names,
# running on: libfaketime preloaded with an offset from now, as faketime(1) sets it, but without that
# wrapper's semaphore and shared memory in /dev/shm. A wrapper killed mid-run leaves those behind,
# and a later one given the same process number then refuses to start ("faketime: sem_open: File
# exists").
at=$(date -d '2031-07-04 09:15:00' +%s) || exit 1
FAKETIME=+$((at - $(date +%s)))
# $LIB is the dynamic loader's own: the library folder of the program's architecture.
LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1'${LD_PRELOAD:+:$LD_PRELOAD}
export FAKETIME LD_PRELOAD
exec "$@"
