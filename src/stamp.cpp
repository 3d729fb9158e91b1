// stamp.cpp - stamp_request: six bytes of local date and time at a fixed place in the request.
#include "stamp.h"

#include "clock.h"

constexpr uint8_t STAMP_SIZE = 6;

uint32_t stamp_place(uint8_t code)
{
    switch (code) {
    case 0x22:
    case 0x70:
    case 0x71:
        return 3;
    case 0x72:
        return 2;
    default:
        return 0;
    }
}

uint8_t *stamp_request(uint8_t *buffer)
{
    const uint32_t at = stamp_place(buffer[1]); // the code is read whatever N is, even 0
    if (at == 0)
        return buffer;

    // A failed clock gives all zeros: day 0 of month 0 is no date, and the frame keeps its layout.
    uint8_t stamp[STAMP_SIZE] = {};
    std::tm local;
    if (local_now(&local)) {
        const uint32_t year = uint32_t(local.tm_year + 1900);
        stamp[0] = uint8_t(local.tm_min);
        stamp[1] = uint8_t(local.tm_hour);
        stamp[2] = uint8_t(local.tm_mday);
        stamp[3] = uint8_t(local.tm_mon + 1);
        stamp[4] = uint8_t(year & 0xFF);
        stamp[5] = uint8_t(year >> 8);
    }
    buffer[0] = uint8_t(buffer[0] + STAMP_SIZE);
    for (uint32_t i = 0; i < STAMP_SIZE; ++i) // in place, over whatever stood there
        buffer[at + i] = stamp[i];
    return buffer;
}
