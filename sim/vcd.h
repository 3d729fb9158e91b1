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
// `waiting`, high from the first to the last status read of each wait (it falls between the wait
// after a request's checksum and the wait for the first reply byte, though no data access parts
// them: the bus parts every wait where the device saw it end), and a pulse on `call` where each
// call begins.
// One more strobe pulse closes the dump, so that a decoder clocked on it also reports the last byte;
// it is marked frame_start with no turn of direction, which tells a decoder the capture ends there.
// It is written call by call, as each call ends: nothing of a call is kept once it is written. The
// dump read before finish() holds every whole call added, less the closing pulse.
//
// A dump of chosen calls of a run (the failing calls) marks each with its number in the run: before
// its `call` pulse, a pulse on `call_number` for each byte of the number, most significant first,
// the byte on d0..d7. Between two stretches of kept calls it leaves out the idle time: GAP_NS of
// dump, not dumped ($dumpoff: every wire unknown, in GTKWave) from the end of the one to the next.
// Each gap is told in a comment, at the dump's end: sigrok's VCD reader (libsigrok 0.5.2) stops
// reading at a comment among the value changes, but not after the last of them.
class VcdWriter {
public:
    static constexpr uint64_t GAP_NS = 10000;

    explicit VcdWriter(std::FILE *out); // writes the head
    void add(const std::vector<BusEvent> &call); // one call's events, later than those before
    void add(const std::vector<BusEvent> &call, unsigned long number); // marked with its number
    // Calls not kept here, before the next call added: the time up to it is left out, and `what`
    // is told at the dump's end behind the gap's time stamps ("#1200 to #1300: calls 5 to 9 ...").
    void gap(const std::string &what);
    void note(const std::string &what); // told at the dump's end as it stands
    uint64_t finish();                  // the closing pulse, then the comments; the last time stamp

    struct Change {
        uint64_t ns;
        char text[2]; // one VCD value change of a one-bit wire, e.g. "1s"
    };

private:
    void strobe(uint64_t at);
    void flush();
    void stamp(std::string &text, uint64_t ns);
    void end_gap();
    std::FILE *out_;
    std::vector<Change> changes_;
    bool started_ = false, in_gap_ = false;
    uint64_t start_ = 0, last_ = 0, current_ = 0;
    BusEvent::Kind direction_ = BusEvent::Stray;
    char values_[128] = {}; // each wire's value as written, by its id
    std::string comments_;  // told at the end
};

// A GTKWave save file for the dump at dump_path that ends at time stamp `end`: the data byte as one hex
// vector, then the strobe, the direction, the frame mark, the status bits and the call marks, the
// whole exchange in view. `gtkwave FILE.gtkw` opens it ready to read.
void write_gtkw(std::FILE *out, const std::string &dump_path, uint64_t end);

} // namespace sim

#endif
