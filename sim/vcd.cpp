// vcd.cpp - the bus trace as a Value Change Dump.
#include "vcd.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

// One value change of a one-bit wire, e.g. "1s": its value, then the wire's one-letter id.
VcdWriter::Change bit_at(uint64_t ns, bool value, const char *id)
{
    return {ns, {value ? '1' : '0', id[0]}};
}

const char *const DATA_IDS[8] = {"0", "1", "2", "3", "4", "5", "6", "7"};
const char WIRE_IDS[] = "s01234567wfWRpckn"; // every wire, in the order of their $var lines
// The dump's time unit (VCD allows 1, 10 or 100 of a unit): ten to a real port's access (about
// 1 us), twenty or more to the simulated bus's (2 to 13 us), and coarse enough that a reader
// taking one sample a unit reads a 60 ms time-out in 600,000 samples, not 60 million.
constexpr uint64_t UNIT_NS = 100;
constexpr uint64_t STROBE_NS = 100; // how long each strobe pulse stays high
constexpr uint64_t MOST_PULSES = 5;  // status_read pulses a wait shows at most
// The dump begins this long before the first access, so that a wire that changes at the first
// access is seen to change, not to start that way.
constexpr uint64_t LEAD_NS = 1000;

} // namespace

VcdWriter::VcdWriter(std::FILE *out) : out_(out)
{
    std::fprintf(out, "$version kestro virtual port bus $end\n$timescale %lluns $end\n$scope module kestro $end\n",
                 (unsigned long long)UNIT_NS);
    std::fprintf(out, "$var wire 1 s strobe $end\n");
    for (int b = 0; b < 8; ++b)
        std::fprintf(out, "$var wire 1 %s d%d $end\n", DATA_IDS[b], b);
    // One-bit wires only: sigrok-cli 0.7.2 stops reading a dump at its first multi-bit value.
    std::fprintf(out, "$var wire 1 w host_to_device $end\n"
                      "$var wire 1 f frame_start $end\n"
                      "$var wire 1 W status7_write_ready $end\n"
                      "$var wire 1 R status5_read_ready $end\n"
                      "$var wire 1 p waiting $end\n"
                      "$var wire 1 c status_read $end\n"
                      "$var wire 1 k call $end\n"
                      "$var wire 1 n call_number $end\n"
                      "$upscope $end\n$enddefinitions $end\n");
    std::fprintf(out, "#0\n$dumpvars\n");
    for (const char *id = WIRE_IDS; *id != 0; ++id) {
        std::fprintf(out, "0%c\n", *id);
        values_[int(*id)] = '0';
    }
    std::fprintf(out, "$end\n");
}

void VcdWriter::stamp(std::string &text, uint64_t ns)
{
    char line[24];
    text.append(line, std::size_t(std::snprintf(line, sizeof line, "#%llu\n", (unsigned long long)(ns / UNIT_NS))));
    current_ = ns;
}

void VcdWriter::gap(const std::string &what)
{
    char stamps[48];
    if (!started_) { // nothing before it: the dump simply begins with the next call
        std::snprintf(stamps, sizeof stamps, "#0: ");
    } else {
        // Not dumped from the end of the last call on; the next call comes GAP_NS later.
        std::string text;
        last_ += UNIT_NS;
        stamp(text, last_);
        text += "$dumpoff\n";
        for (const char *id = WIRE_IDS; *id != 0; ++id)
            text += std::string{'x', *id, '\n'};
        text += "$end\n";
        std::fwrite(text.data(), 1, text.size(), out_);
        std::snprintf(stamps, sizeof stamps, "#%llu to #%llu: ", (unsigned long long)(last_ / UNIT_NS),
                      (unsigned long long)((last_ + GAP_NS) / UNIT_NS));
        in_gap_ = true;
    }
    comments_ += "$comment\n  " + (stamps + what) + "\n$end\n";
}

void VcdWriter::note(const std::string &what)
{
    comments_ += "$comment\n  " + what + "\n$end\n";
}

// The gap ends: every wire dumped again, with the value it had before.
void VcdWriter::end_gap()
{
    last_ += GAP_NS;
    std::string text;
    stamp(text, last_);
    text += "$dumpon\n";
    for (const char *id = WIRE_IDS; *id != 0; ++id)
        text += std::string{values_[int(*id)], *id, '\n'};
    text += "$end\n";
    std::fwrite(text.data(), 1, text.size(), out_);
    in_gap_ = false;
}

void VcdWriter::add(const std::vector<BusEvent> &call, unsigned long number)
{
    if (call.empty())
        return add(call);
    // The number's bytes, each on d0..d7 with a pulse on call_number, two units apart, ending
    // before the call begins (later than the real time where the calls follow closely).
    unsigned char bytes[sizeof number];
    std::size_t count = 0;
    do
        bytes[count++] = (unsigned char)(number & 0xFF);
    while ((number >>= 8) != 0);
    const uint64_t room = 2 * UNIT_NS * count;
    if (in_gap_) {
        // The run's time from here on: this call's number a unit after the gap ends.
        end_gap();
        start_ = call.front().first_ns - last_ - UNIT_NS - room; // modulo 2^64, as since_start's is
    } else if (!started_) {
        start_ = call.front().first_ns - LEAD_NS - room;
        started_ = true;
    }
    const uint64_t begins = (call.front().first_ns - start_ + UNIT_NS / 2) / UNIT_NS * UNIT_NS;
    uint64_t at = std::max(last_, begins >= room ? begins - room : 0);
    for (std::size_t i = count; i-- > 0; at += 2 * UNIT_NS) {
        for (int b = 0; b < 8; ++b)
            changes_.push_back(bit_at(at, (bytes[i] >> b) & 1, DATA_IDS[b]));
        changes_.push_back(bit_at(at, true, "n"));
        changes_.push_back(bit_at(at + UNIT_NS, false, "n"));
    }
    last_ = at;
    add(call);
}

void VcdWriter::strobe(uint64_t at)
{
    changes_.push_back(bit_at(at, true, "s"));
    changes_.push_back(bit_at(at + STROBE_NS, false, "s"));
    last_ = at + STROBE_NS;
}

void VcdWriter::add(const std::vector<BusEvent> &call)
{
    if (!started_ && !call.empty()) {
        start_ = call.front().first_ns - LEAD_NS;
        started_ = true;
    }
    const auto since_start = [&](uint64_t ns) { return (ns - start_ + UNIT_NS / 2) / UNIT_NS * UNIT_NS; }; // nearest unit
    // A pulse on `call` where each call begins, so that a decoder tells every call apart, those
    // that sent nothing too.
    if (!call.empty()) {
        const uint64_t at = std::max(since_start(call.front().first_ns), last_);
        changes_.push_back(bit_at(at, true, "k"));
        changes_.push_back(bit_at(at + UNIT_NS, false, "k"));
    }
    for (const BusEvent &e : call) {
        const uint64_t at = std::max(since_start(e.first_ns), last_);
        if (e.kind == BusEvent::Status) {
            // `waiting` is high from the first status read of a wait to its last, so that a decoder
            // sees each wait begin and end; it lasts at least one unit.
            changes_.push_back(bit_at(at, e.first_value & 0x80, "W"));
            changes_.push_back(bit_at(at, e.first_value & 0x20, "R"));
            changes_.push_back(bit_at(at, true, "p"));
            // A pulse on `status_read` for each read, spread evenly over the wait, up to five: enough
            // for a decoder to tell a wait the device answered at once (two reads) from one it kept
            // waiting, and how many reads it took up to four, by the device,
            // not by the host's clock. A pulse for every read would make a time-out's dump slow to read.
            const uint64_t reads = std::min<uint64_t>(e.count == 0 ? 1 : e.count, MOST_PULSES);
            const uint64_t end = std::max({since_start(e.last_ns), at + UNIT_NS, at + 2 * UNIT_NS * (reads - 1)});
            for (uint64_t i = 0; i < reads; ++i) {
                const uint64_t pulse = reads == 1 ? at : at + (end - at) * i / (reads - 1) / UNIT_NS * UNIT_NS;
                changes_.push_back(bit_at(pulse, true, "c"));
                changes_.push_back(bit_at(pulse + UNIT_NS, false, "c"));
            }
            changes_.push_back(bit_at(end, e.value & 0x80, "W"));
            changes_.push_back(bit_at(end, e.value & 0x20, "R"));
            changes_.push_back(bit_at(end, false, "p"));
            last_ = end + UNIT_NS;
        } else if (e.kind == BusEvent::Write || e.kind == BusEvent::Read) {
            for (int b = 0; b < 8; ++b)
                changes_.push_back(bit_at(at, (e.value >> b) & 1, DATA_IDS[b]));
            changes_.push_back(bit_at(at, e.kind == BusEvent::Write, "w"));
            changes_.push_back(bit_at(at, e.kind != direction_, "f")); // a frame starts where the direction turns
            direction_ = e.kind;
            strobe(at);
        }
    }
    flush();
}

// Every change of a call comes no earlier than the last of the call before (each event starts at
// `last_` or later), so a call's changes are sorted and written on their own.
void VcdWriter::flush()
{
    std::stable_sort(changes_.begin(), changes_.end(), [](const Change &a, const Change &b) { return a.ns < b.ns; });
    std::string text; // the call's part of the dump, handed to the file at once
    for (const Change &c : changes_) {
        if (c.ns != current_)
            stamp(text, c.ns);
        text += c.text[0];
        text += c.text[1];
        text += '\n';
        values_[int(c.text[1])] = c.text[0];
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    changes_.clear();
}

uint64_t VcdWriter::finish()
{
    // One more pulse closes the last byte for decoders that report at the next edge. It is marked
    // frame_start with no turn of direction, which no byte is: the end of the capture.
    if (in_gap_)
        end_gap();
    changes_.push_back(bit_at(last_ + STROBE_NS, true, "f"));
    strobe(last_ + STROBE_NS);
    flush();
    std::fwrite(comments_.data(), 1, comments_.size(), out_);
    return current_ / UNIT_NS;
}

void write_gtkw(std::FILE *out, const std::string &dump_path, uint64_t end)
{
    // GTKWave's zoom -k shows 2^k times what zoom 0 does, which is about 5.5 time units across a
    // window of this size (measured): the smallest k that holds the whole exchange.
    int zoom = 0;
    while ((uint64_t(11) << zoom) < 2 * end && zoom < 40)
        ++zoom;
    std::fprintf(out, "[*] the Kestro bus as kestro --vcd wrote it\n[dumpfile] \"%s\"\n[timestart] 0\n"
                      "[size] 1400 420\n*-%d.000000 -1\n[signals_width] 200\n[sst_expanded] 0\n",
                 dump_path.c_str(), zoom);
    std::fprintf(out, "@22\n#{kestro.data[7:0]} kestro.d7 kestro.d6 kestro.d5 kestro.d4 kestro.d3 kestro.d2 "
                      "kestro.d1 kestro.d0\n@28\nkestro.strobe\nkestro.host_to_device\nkestro.frame_start\n"
                      "kestro.status7_write_ready\nkestro.status5_read_ready\nkestro.waiting\nkestro.status_read\n"
                      "kestro.call\nkestro.call_number\n");
}

} // namespace sim
