// vcd.h - what crossed the virtual port bus as a Value Change Dump, for GTKWave or PulseView.
#ifndef KESTRO_SIM_VCD_H
#define KESTRO_SIM_VCD_H

#include "bus.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// A dump of the trace with its real times (in units of 100 ns, from the first access): the data byte as
// d0..d7, a strobe pulse for each data access, its direction, a mark on the first byte of each
// frame, status bits 7 and 5 as the host read them at the first and last read of each wait,
// `waiting`, high from the first to the last status read of each wait (the wait after a request's
// checksum and the wait for the first reply byte run into one: no data access parts them), and a
// pulse on `call` where each call begins.
// One more strobe pulse closes the dump, so that a decoder clocked on it also reports the last byte;
// it is marked frame_start with no turn of direction, which tells a decoder the capture ends there.
// It is written call by call, as each call ends: nothing of a call is kept once it is written. The
// dump read before finish() holds every whole call added, less the closing pulse.
class VcdWriter {
public:
    explicit VcdWriter(std::FILE *out); // writes the head
    void add(const std::vector<BusEvent> &call); // one call's events, later than those before
    uint64_t finish();                           // the closing pulse; the dump's last time stamp

    struct Change {
        uint64_t ns;
        char text[2]; // one VCD value change of a one-bit wire, e.g. "1s"
    };

private:
    void strobe(uint64_t at);
    void flush();
    std::FILE *out_;
    std::vector<Change> changes_;
    bool started_ = false;
    uint64_t start_ = 0, last_ = 0, current_ = 0;
    BusEvent::Kind direction_ = BusEvent::Stray;
};

// A GTKWave save file for the dump at dump_path that ends at time stamp `end`: the data byte as one hex
// vector, then the strobe, the direction, the frame mark and the status bits, the whole exchange
// in view. `gtkwave FILE.gtkw` opens it ready to read.
void write_gtkw(std::FILE *out, const std::string &dump_path, uint64_t end);

} // namespace sim

#endif
