// clock_win32.cpp - local time through KERNEL32's GetLocalTime, which every Win32 Windows has.
#include "clock.h"

#include <windows.h>

// No C runtime: msvcrt's 64-bit time calls came only with Windows ME and 2000, and the DLL must
// load on 95 and NT 4. GetLocalTime applies the zone and daylight saving itself and cannot fail.
bool local_now(std::tm *out)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Field by field: a whole-struct copy may become a call to memset, an import.
    out->tm_sec = now.wSecond;
    out->tm_min = now.wMinute;
    out->tm_hour = now.wHour;
    out->tm_mday = now.wDay;
    out->tm_mon = now.wMonth - 1;
    out->tm_year = now.wYear - 1900;
    out->tm_wday = now.wDayOfWeek;
    out->tm_yday = 0; // not known here, and no caller needs it
    out->tm_isdst = -1;
    return true;
}
