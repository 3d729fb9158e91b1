// bus.cpp - routing and recording of trapped port accesses.
#include "bus.h"

#include <chrono>
#include <cstdio>

namespace sim {

namespace {

uint64_t now_ns()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace

Bus::Bus(Device &device) : device_(device)
{
    trace_.reserve(4096); // the trap should rarely need to allocate
    install_trap(this);
}

Bus::~Bus()
{
    install_trap(nullptr);
}

uint8_t Bus::in(uint16_t port)
{
    if (port == DEVICE_STATUS_PORT) {
        // The device counts the reads of the host's wait under way: none yet means this read begins
        // a wait, so it starts an event of its own even where no data access parts it from the
        // wait before (the wait after a request's checksum, then the wait for L1).
        const bool begins_wait = device_.live_reads() == 0;
        const uint8_t value = device_.read_status();
        const uint64_t now = now_ns();
        if (!begins_wait && !trace_.empty() && trace_.back().kind == BusEvent::Status) {
            BusEvent &run = trace_.back();
            const uint64_t gap = now - last_status_ns_;
            run.count++;
            run.value = value;
            run.last_ns = now;
            if (gap > run.max_gap_ns)
                run.max_gap_ns = gap;
        } else {
            trace_.push_back({BusEvent::Status, port, value, 1, 0, now, now, value});
        }
        last_status_ns_ = now;
        return value;
    }
    if (port == DEVICE_DATA_PORT) {
        const uint8_t value = device_.read_data();
        record(BusEvent::Read, port, value);
        return value;
    }
    record(BusEvent::Stray, port, 0xFF);
    return 0xFF; // nothing behind it
}

void Bus::out(uint16_t port, uint8_t value)
{
    if (port == DEVICE_DATA_PORT) {
        device_.write_data(value);
        record(BusEvent::Write, port, value);
        return;
    }
    record(BusEvent::Stray, port, value);
}

void Bus::record(BusEvent::Kind kind, uint16_t port, uint8_t value)
{
    if (kind == BusEvent::Stray)
        std::fprintf(stderr, "virtual port bus: access to port 0x%04X, which the device does not have\n", port);
    const uint64_t now = now_ns();
    trace_.push_back({kind, port, value, 1, 0, now, now, value});
}

std::vector<uint8_t> Bus::data(BusEvent::Kind kind) const
{
    std::vector<uint8_t> bytes;
    for (const BusEvent &e : trace_)
        if (e.kind == kind)
            bytes.push_back(e.value);
    return bytes;
}

std::vector<uint32_t> Bus::status_runs() const
{
    std::vector<uint32_t> runs;
    bool after_status = false;
    for (const BusEvent &e : trace_) {
        if (e.kind == BusEvent::Status && after_status)
            runs.back() += e.count; // a wait that follows a wait, with no data access between
        else if (e.kind == BusEvent::Status)
            runs.push_back(e.count);
        after_status = e.kind == BusEvent::Status;
    }
    return runs;
}

std::vector<uint32_t> Bus::wait_reads() const
{
    std::vector<uint32_t> waits;
    for (const BusEvent &e : trace_)
        if (e.kind == BusEvent::Status)
            waits.push_back(e.count);
    return waits;
}

uint64_t Bus::accesses() const
{
    uint64_t total = 0;
    for (const BusEvent &e : trace_)
        total += e.count;
    return total;
}

unsigned Bus::strays() const
{
    unsigned total = 0;
    for (const BusEvent &e : trace_)
        total += e.kind == BusEvent::Stray;
    return total;
}

} // namespace sim
