// invariants.h - what must hold after any call, whatever the device did; used by the random test and the fuzzer.
#ifndef KESTRO_TEST_INVARIANTS_H
#define KESTRO_TEST_INVARIANTS_H

#include "bus.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr size_t GUARD = 32; // bytes watched on each side of the caller's buffer

// GUARD bytes, the caller's KESTRO_BUFFER_SIZE bytes beginning with `start`, GUARD bytes; all but
// `start` a pattern with no run of equal bytes to hide a stray write.
std::vector<uint8_t> guarded_buffer(const std::vector<uint8_t> &start);

// How many reply bytes a host keeps for the length byte L2.
size_t kept_reply_bytes(uint8_t l2);

struct Call {
    std::vector<uint8_t> before, after; // guarded_buffer() before the call and after it
    int32_t result = -1;
    std::vector<sim::BusEvent> trace;
};

using Stamp = std::array<uint8_t, 6>; // what the clock gave the library for this call

// The stamp the library should send for a local time: minute, hour, day, month, year low and high byte.
Stamp stamp_of(const std::tm &local);

// Empty when the call kept every rule; otherwise the first rule it broke.
std::string check_call(const Call &call, const Stamp &stamp);

#endif
