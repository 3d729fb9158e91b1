// fake_clock.h - this test program's own time(), which the library calls in place of the C library's.
#ifndef KESTRO_TEST_FAKE_CLOCK_H
#define KESTRO_TEST_FAKE_CLOCK_H

#include <ctime>

// From now on time() returns `now` and local time follows the POSIX TZ string `zone`.
void fix_clock(time_t now, const char *zone);
// Back to the real clock and the machine's zone.
void release_clock();

#endif
