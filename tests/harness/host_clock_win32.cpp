// host_clock_win32.cpp - the host's local time through _time64() and _localtime64_s().
#include "host_clock.h"

#include <ctime>

Stamp host_stamp()
{
    const __time64_t now = _time64(nullptr);
    std::tm local{};
    _localtime64_s(&local, &now);
    return stamp_of(local);
}
