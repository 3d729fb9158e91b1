// host_clock_posix.cpp - the host's local time through time() and localtime_r().
#include "host_clock.h"

#include <ctime>

Stamp host_stamp()
{
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return stamp_of(local);
}
