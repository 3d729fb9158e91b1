// entry.h - a call's recording entry written by kestro itself, from what it saw on the simulated
// bus, with the recorder's own formatter: the failing calls' recording needs no recorder library.
#ifndef KESTRO_ENTRY_H
#define KESTRO_ENTRY_H

#include "device.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What a call was, as far as its entry tells: kept for a while, formatted only if the call is kept.
struct SeenCall {
    bool known = false;            // seen on the bus; else there is no entry to write
    std::vector<uint8_t> request;  // as it went out: the buffer at the first port access, stamp in
    std::vector<uint8_t> sent, received; // the data bytes, each way
    std::vector<sim::Wait> waits;  // as the device saw them end
    int32_t result = -1;
    uint8_t buffer[3] = {};        // its head after the call
    uint32_t us = 0;               // the call's length
    std::time_t ended = -1;        // when it ended; turned into local time only if it is kept
};

// The request at the call's first port access: the library has stamped it by then.
inline std::vector<uint8_t> request_in(const uint8_t *buffer)
{
    return std::vector<uint8_t>(buffer + 1, buffer + 1 + buffer[0]);
}

// The time now, as the call's end (the recorder reads the clock then too).
inline void note_end_time(SeenCall &call)
{
    call.ended = std::time(nullptr);
}

// The entry the recorder would have added for the call, byte for byte.
std::string entry_of(const SeenCall &call);

#endif
