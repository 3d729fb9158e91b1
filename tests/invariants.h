// invariants.h - what must hold after any call, whatever the device did; used by the random test and the fuzzer.
#ifndef KESTRO_TEST_INVARIANTS_H
#define KESTRO_TEST_INVARIANTS_H

#include "bus.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Call {
    std::vector<uint8_t> before, after; // guard bytes, the caller's buffer, guard bytes
    size_t guard = 0;
    int32_t result = -1;
    std::vector<sim::BusEvent> trace;
};

using Stamp = std::array<uint8_t, 6>; // what the clock gave the library for this call

// Empty when the call kept every rule; otherwise the first rule it broke.
std::string check_call(const Call &call, const Stamp &stamp);

#endif
