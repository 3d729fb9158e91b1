// harness.h - one call of the built library against a simulated device on the virtual port bus.
#ifndef KESTRO_TEST_HARNESS_H
#define KESTRO_TEST_HARNESS_H

#include "bus.h"
#include "device.h"
#include "invariants.h"
#include "kestro.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct Outcome {
    int32_t result = -1;
    std::vector<uint8_t> before, after; // guard, KESTRO_BUFFER_SIZE bytes, guard
    std::string sent, received;         // data bytes as they crossed the bus, in hex
    std::vector<uint32_t> polls;        // status reads between data bytes
    std::vector<sim::BusEvent> trace;   // everything that crossed the bus
    unsigned strays = 0;                // accesses to any other port
    bool request_ok = false;            // the device got a whole frame with a good sum
    size_t reply_size = 0, reply_sent = 0;

    const uint8_t *buffer() const { return after.data() + GUARD; }
    Call call() const { return {before, after, result, trace}; } // for check_call()
};

std::vector<uint8_t> bytes(const std::string &hex);
std::string hex(const std::vector<uint8_t> &data);
uint8_t sum8(const std::vector<uint8_t> &data);

// The fm_kestro under test: the built library loaded as a host loads it, or, in the emulated run,
// a native entry into the shipped 32-bit DLL running inside the CPU emulator.
fm_kestro_fn library();

// Calls fm_kestro with a buffer that starts with `start` (N first); the bytes after it
// and the guards hold a known pattern.
Outcome exchange(const std::vector<uint8_t> &start, const sim::Scenario &scenario = {});
// The same with a device that lives on from call to call.
Outcome exchange(const std::vector<uint8_t> &start, sim::Device &device);
inline Outcome exchange(const std::string &start, const sim::Scenario &scenario = {})
{
    return exchange(bytes(start), scenario);
}

// exchange(), run again if the host's clock showed another minute after it than before; `stamp`
// is that minute's stamp as the host computes it.
Outcome exchange_within_a_minute(const std::vector<uint8_t> &start, const sim::Scenario &scenario, Stamp &stamp);

// The buffer begins with `expected` and no other byte, guards included, was changed.
testing::AssertionResult buffer_is(const Outcome &outcome, const std::vector<uint8_t> &expected);
inline testing::AssertionResult buffer_is(const Outcome &outcome, const std::string &expected)
{
    return buffer_is(outcome, bytes(expected));
}

sim::Scenario scenario(const std::string &name);

#endif
