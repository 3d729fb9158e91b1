// host_clock.h - the local date and time as the host program itself reads them.
#ifndef KESTRO_TEST_HOST_CLOCK_H
#define KESTRO_TEST_HOST_CLOCK_H

#include "invariants.h"

// Minute, hour, day, month, year low and high byte of this process's local time now, read through
// the platform's own calls, independently of the library.
Stamp host_stamp();

#endif
