// clock.h - the platform's local time, for the date stamp.
#ifndef KESTRO_CLOCK_H
#define KESTRO_CLOCK_H

#include <ctime>

// The current local time by the platform's zone and daylight-saving rules; false when the clock
// or the conversion fails. Reentrant: a host thread's own localtime() result is left alone.
bool local_now(std::tm *out);

#endif
