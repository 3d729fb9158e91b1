// clock_win32.cpp - local time through time() and localtime_s().
#include "clock.h"

#include <time.h>

bool local_now(std::tm *out)
{
    const time_t now = time(nullptr);
    if (now == time_t(-1))
        return false;
    return localtime_s(out, &now) == 0;
}
