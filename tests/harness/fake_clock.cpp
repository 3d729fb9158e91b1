// fake_clock.cpp - a time() that a test can fix; the library, loaded later, binds to it.
#include "fake_clock.h"

#include <cstdlib>

namespace {
bool g_fixed = false;
time_t g_now = 0;
} // namespace

// Exported, so that the library binds to it rather than to the C library's.
extern "C" __attribute__((visibility("default"))) time_t time(time_t *out) noexcept
{
    time_t now = g_now;
    if (!g_fixed) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr)
        *out = now;
    return now;
}

void fix_clock(time_t now, const char *zone)
{
    g_fixed = true;
    g_now = now;
    setenv("TZ", zone, 1);
    tzset();
}

void release_clock()
{
    g_fixed = false;
    unsetenv("TZ");
    tzset();
}
