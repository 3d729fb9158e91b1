// clock_posix.cpp - local time through time() and localtime_r().
#include "clock.h"

#include <time.h>

bool local_now(std::tm *out)
{
    const time_t now = time(nullptr);
    if (now == time_t(-1))
        return false;
    tzset(); // localtime_r need not look at TZ again by itself; localtime() would
    return localtime_r(&now, out) != nullptr;
}
