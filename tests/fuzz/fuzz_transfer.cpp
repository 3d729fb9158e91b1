// fuzz_transfer.cpp - libFuzzer target: the input becomes a device and a request; every call must keep every rule.
#include "bus.h"
#include "device.h"
#include "invariants.h"
#include "kestro.h"
#include "transfer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
constexpr time_t NOW = 1797252510; // 12:48 on 14 December 2026, UTC
const Stamp STAMP{0x30, 0x0C, 0x0E, 0x0C, 0xEA, 0x07};
} // namespace

// The library is linked in: this clock is the one it reads.
extern "C" time_t time(time_t *out) noexcept
{
    if (out != nullptr)
        *out = NOW;
    return NOW;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}

// The input's last bytes, from the end, are flags, status noise, readiness, the stall positions
// the flags ask for, and N; its first bytes are the request, the rest the reply frame. Where the input runs out the
// rest is zero, or the buffer's own pattern. Time-outs cost 5,152 trapped reads, so each kind
// of stall takes two flag bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    sim::Scenario device;
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    device.noise = in.ConsumeIntegral<uint8_t>();
    device.ready_after = in.ConsumeIntegralInRange<unsigned>(0, 3);
    if ((flags & 0x03) == 0x03)
        device.stall_request = 1u + in.ConsumeIntegral<uint8_t>();
    if ((flags & 0x0C) == 0x0C)
        device.stall_reply = 1u + in.ConsumeIntegral<uint8_t>();
    if ((flags & 0x30) == 0x30)
        device.line = (flags & 0x40) ? sim::Scenario::Line::Silent : sim::Scenario::Line::Absent;

    Call call;
    const uint8_t n = in.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> start = in.ConsumeBytes<uint8_t>(n);
    start.insert(start.begin(), n);
    call.before = guarded_buffer(start);
    if (flags & 0x80) { // else the device echoes
        device.script = in.ConsumeRemainingBytes<uint8_t>();
        const uint8_t l2 = device.script.size() < 2 ? 0 : device.script[1];
        const size_t declared = 2 + kept_reply_bytes(l2) + 1;
        if (device.script.size() < declared)
            device.script.resize(declared); // the frame the lengths promise, ending in zeros
    }
    call.after = call.before;

    sim::Device model(device);
    {
        sim::Bus bus(model);
        call.result = transfer(call.after.data() + GUARD);
        call.trace = bus.trace();
    }
    const std::string broken = check_call(call, STAMP);
    if (!broken.empty()) {
        std::fprintf(stderr, "fuzz_transfer: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
