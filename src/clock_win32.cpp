// clock_win32.cpp - local time through _time64() and _localtime64_s().
#include "clock.h"

#include <time.h>

// The 64-bit forms explicitly: 32-bit Windows builds default to a 32-bit time_t, which ends in 2038.
bool local_now(std::tm *out)
{
    const __time64_t now = _time64(nullptr);
    if (now == __time64_t(-1))
        return false;
    return _localtime64_s(out, &now) == 0;
}
