// harness.cpp - load the library once, run calls through the bus, compare buffers.
#include "harness.h"

#include "bus.h"
#include "call_kestro.h"
#include "host_clock.h"

#include <cstdio>
#include <cstdlib>

// Runs one library call against a simulated device and gathers what a test needs to judge it.
// exchange puts the start bytes in a guarded buffer, makes the call while a Bus is attached to the
// device, and collects both sides' records in an Outcome, whose before and after copies buffer_is
// compares. The conversions between bytes and hex text let tests state frames as strings; spaces
// are skipped, so "01 4A" and "014A" read alike.
std::vector<uint8_t> bytes(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string hex(const std::vector<uint8_t> &data)
{
    std::string out;
    char digits[4];
    for (uint8_t b : data) {
        // The space goes before each byte but the first, so nothing trails; a space, two digits
        // and the zero just fill digits.
        std::snprintf(digits, sizeof digits, out.empty() ? "%02X" : " %02X", b);
        out += digits;
    }
    return out;
}

uint8_t sum8(const std::vector<uint8_t> &data)
{
    uint8_t sum = 0;
    // The cast keeps the sum modulo 256: FF and 02 give 01.
    for (uint8_t b : data)
        sum = uint8_t(sum + b);
    return sum;
}

Outcome exchange(const std::vector<uint8_t> &start, const sim::Scenario &scenario)
{
    sim::Device device(scenario);
    return exchange(start, device);
}

Outcome exchange(const std::vector<uint8_t> &start, sim::Device &device)
{
    Outcome out;
    out.before = guarded_buffer(start);
    out.after = out.before;
    {
        // The bus lasts only for this block, so its records are copied out before it ends; the
        // device outlives it and is asked afterwards.
        sim::Bus bus(device);
        out.result = call_kestro(library(), out.after.data() + GUARD);
        out.sent = hex(bus.written());
        out.received = hex(bus.read());
        out.polls = bus.status_runs();
        out.strays = bus.strays();
        out.trace = bus.trace();
    }
    out.request_ok = device.request_complete() && device.request_checksum_ok();
    out.reply_size = device.reply().size();
    out.reply_sent = device.reply_sent();
    return out;
}

Outcome exchange_within_a_minute(const std::vector<uint8_t> &start, const sim::Scenario &scenario, Stamp &stamp)
{
    for (int attempt = 0;; ++attempt) {
        stamp = host_stamp();
        Outcome out = exchange(start, scenario);
        // Equal stamps before and after show which minute the call ran in. Otherwise it is
        // repeated on a fresh device, and the third outcome is returned whatever the clock says.
        if (host_stamp() == stamp || attempt == 2) // a call takes milliseconds: the minute turns once at most
            return out;
    }
}

testing::AssertionResult buffer_is(const Outcome &outcome, const std::vector<uint8_t> &expected)
{
    // Walks the guards too: outside expected, each byte must equal its copy from before the call.
    // Positions are reported relative to the pointer the library got, so the byte just before it
    // is -1.
    for (size_t i = 0; i < outcome.after.size(); ++i) {
        const bool in_expected = i >= GUARD && i - GUARD < expected.size();
        const uint8_t want = in_expected ? expected[i - GUARD] : outcome.before[i];
        if (outcome.after[i] != want)
            return testing::AssertionFailure()
                   << "buffer[" << int(i) - int(GUARD) << "] is " << int(outcome.after[i]) << ", expected "
                   << int(want) << (in_expected ? "" : " (a byte that should be untouched)");
    }
    return testing::AssertionSuccess();
}

sim::Scenario scenario(const std::string &name)
{
    sim::Scenario s;
    std::string error;
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still receives s.
    if (!sim::parse_scenario(name, s, error))
        ADD_FAILURE() << "no scenario " << name << " " << error;
    return s;
}
