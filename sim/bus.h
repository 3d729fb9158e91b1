// bus.h - a virtual port bus: this process's own IN and OUT instructions, trapped and served by a Device.
#ifndef KESTRO_SIM_BUS_H
#define KESTRO_SIM_BUS_H

#include "device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct BusEvent {
    enum Kind : uint8_t { Write, Read, Status, Stray };
    Kind kind;
    uint16_t port;
    uint8_t value;        // the byte moved; for a status run the last value read
    uint32_t count;       // status reads in a run of them; 1 otherwise
    uint64_t max_gap_ns;  // status runs: the longest time between two of their reads
    uint64_t first_ns;    // when it happened (a run: its first read), on the steady clock
    uint64_t last_ns;     // a run: its last read; otherwise first_ns
    uint8_t first_value;  // a run: the first value read; otherwise value
};

class Bus {
public:
    // Traps the process's port instructions and serves them from device until destroyed.
    explicit Bus(Device &device);
    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // Everything that crossed, in order; the status reads of one of the host's waits form one
    // event, so two waits with no data access between them are two events.
    const std::vector<BusEvent> &trace() const { return trace_; }
    void clear() { trace_.clear(); }

    std::vector<uint8_t> written() const { return data(BusEvent::Write); } // host to device
    std::vector<uint8_t> read() const { return data(BusEvent::Read); }     // device to host
    std::vector<uint32_t> status_runs() const; // status reads between data accesses
    std::vector<uint32_t> wait_reads() const;  // status reads of each of the host's waits, wait 1 first
    uint64_t accesses() const;
    unsigned strays() const; // any other port, or a write to the status port

    // The trap calls these for each 8-bit access.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

private:
    std::vector<uint8_t> data(BusEvent::Kind kind) const;
    void record(BusEvent::Kind kind, uint16_t port, uint8_t value);

    Device &device_;
    std::vector<BusEvent> trace_;
    uint64_t last_status_ns_ = 0;
};

// The platform part: route trapped IN AL,DX and OUT DX,AL to bus, or stop routing with nullptr.
void install_trap(Bus *bus);
// Why this system cannot trap port instructions, or "" where it can.
std::string trap_missing();

} // namespace sim

#endif
