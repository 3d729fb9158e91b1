// invariants.cpp - the result, the buffer and the bus trace must tell one story.
#include "invariants.h"

#include "kestro.h"

#include <algorithm>
#include <sstream>

namespace {

// Works out from the buffer before a call which request frame and which final buffer the call
// should give, then holds the result code, the bus trace and the buffer after it against them.
// guarded_buffer() lays down the pattern that lets a stray write show, and stamp_of() turns a
// local time into the six bytes check_call() expects in a dated request. check_call() goes from
// result to trace to buffer and stops at the first broken rule; its later steps index the bytes
// read by lengths that the earlier ones have established.
constexpr uint32_t TIMEOUT_READS = 5152;

uint8_t sum8(const std::vector<uint8_t> &data, size_t from, size_t to)
{
    uint8_t sum = 0;
    for (size_t i = from; i < to; ++i)
        sum = uint8_t(sum + data[i]);
    return sum;
}

} // namespace

// `start` is copied in unchecked, so it must fit in KESTRO_BUFFER_SIZE or it runs over the rear
// guard. The pattern begins 0xC3, 0xC4, 0xCD, and neighbours differ throughout.
std::vector<uint8_t> guarded_buffer(const std::vector<uint8_t> &start)
{
    std::vector<uint8_t> buffer(GUARD + KESTRO_BUFFER_SIZE + GUARD);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(0xC3 ^ (i * 7));
    std::copy(start.begin(), start.end(), buffer.begin() + GUARD);
    return buffer;
}

size_t kept_reply_bytes(uint8_t l2)
{
    // The sum is wider than a byte, so an L2 of 0xFF gives 256, not 0. 119 keeps 120 bytes; 120
    // and above keep 100.
    return l2 + 1u > 120 ? 100 : l2 + 1u;
}

Stamp stamp_of(const std::tm &local)
{
    // tm_year counts from 1900 and tm_mon from 0: a tm_year of 131 is 2031, or 0x07EF, stored as
    // 0xEF then 0x07.
    const unsigned year = unsigned(local.tm_year + 1900);
    return {uint8_t(local.tm_min), uint8_t(local.tm_hour), uint8_t(local.tm_mday), uint8_t(local.tm_mon + 1),
            uint8_t(year & 0xFF), uint8_t(year >> 8)};
}

std::string check_call(const Call &call, const Stamp &stamp)
{
    std::ostringstream why;
    const size_t g = GUARD;
    const int32_t r = call.result;
    if (r < 0 || r > 8)
        return "result " + std::to_string(r) + " is not 0 to 8";

    // The request as it should have gone out: stamped in place, N raised by 6.
    std::vector<uint8_t> expected = call.before;
    const uint8_t code = expected[g + 1];
    const size_t at = code == 0x72 ? 2 : (code == 0x22 || code == 0x70 || code == 0x71) ? 3 : 0;
    if (at != 0) {
        // N goes up before the frame is built, so the frame includes the stamp: N 1 with code 0x72
        // becomes 7, and bytes 2 to 7 hold the stamp.
        expected[g] = uint8_t(expected[g] + 6);
        for (size_t i = 0; i < 6; ++i)
            expected[g + at + i] = stamp[i];
    }
    const size_t n = expected[g];
    // Both length bytes are N - 1 modulo 256 and the frame has N + 3 bytes; an N of 0 gives FF FF
    // FE.
    std::vector<uint8_t> frame{uint8_t(n - 1), uint8_t(n - 1)};
    for (size_t i = 1; i <= n; ++i)
        frame.push_back(expected[g + i]);
    frame.push_back(sum8(frame, 0, frame.size()));

    // Walk the trace: every data byte behind a wait that read the status at least twice
    // and last saw the byte's own bit.
    std::vector<uint8_t> written, read;
    const sim::BusEvent *wait = nullptr;
    size_t waits = 0;
    for (const sim::BusEvent &e : call.trace) {
        if (e.kind == sim::BusEvent::Stray)
            return "an access to port " + std::to_string(e.port);
        if (e.kind == sim::BusEvent::Status) {
            wait = &e;
            ++waits;
            continue;
        }
        const uint8_t bit = e.kind == sim::BusEvent::Write ? 0x80 : 0x20;
        if (wait == nullptr || wait->count < 2 || !(wait->value & bit))
            return "a data byte moved without a wait that saw its status bit";
        // The wait is used up, so the next data byte needs one of its own.
        wait = nullptr;
        (e.kind == sim::BusEvent::Write ? written : read).push_back(e.value);
    }
    if (written.size() > frame.size() || !std::equal(written.begin(), written.end(), frame.begin()))
        return "the bytes written are not the request frame";

    // How far each direction got, for this result.
    const size_t w = written.size(), m_full = frame.size();
    const bool got_lengths = read.size() >= 2;
    const size_t m = got_lengths ? kept_reply_bytes(read[1]) : 0;
    // Each of the N + 3 request bytes takes a wait, and one more follows the checksum. M counts as
    // 0 until both reply lengths are in.
    if (waits > (n + 4) + (m + 3))
        return "more waits than N + 4 write waits and M + 3 read waits";
    bool shape;
    switch (r) {
    case 1: shape = w == 0; break;
    case 2: shape = w == 1; break;
    case 3: shape = w >= 2 && w < m_full - 1; break;
    case 4: shape = w == m_full - 1; break;
    case 5: shape = w == m_full && read.empty(); break;
    case 6: shape = w == m_full && read.size() < 2; break;
    case 7: shape = w == m_full && got_lengths && read.size() < m + 2; break;
    // Result 8 has two endings: M + 2 bytes read means the checksum never came, M + 3 that it came
    // and disagreed. `timed_out` tells them apart.
    case 8: shape = w == m_full && got_lengths && read.size() >= m + 2; break;
    default: shape = w == m_full && got_lengths && read.size() == m + 3; break;
    }
    if (!shape || (r >= 1 && r < 5 && !read.empty()))
        return "result " + std::to_string(r) + " after " + std::to_string(w) + " bytes written and " +
               std::to_string(read.size()) + " read";

    // A time-out is a whole wait of reads that never showed the awaited bit.
    const bool timed_out = r != 0 && !(r == 8 && read.size() == m + 3);
    if (timed_out) {
        const sim::BusEvent &last = call.trace.back();
        // Result 5 still belongs to the write bit: its wait is the one after the request's
        // checksum.
        const uint8_t bit = r <= 5 ? 0x80 : 0x20;
        if (last.kind != sim::BusEvent::Status || last.count < TIMEOUT_READS || (last.value & bit))
            return "a time-out without a whole wait of status reads";
    }

    // The buffer, exactly as the result code says; nothing else touched.
    for (size_t k = 2; k < read.size() && k < m + 2; ++k)
        expected[g + k] = read[k];
    if (r == 0) {
        if (read[m + 2] != sum8(read, 0, m + 2))
            return "result 0 with a wrong checksum";
        expected[g] = uint8_t(m);
        expected[g + 1] = 0;
    } else if (!timed_out) {
        if (read[m + 2] == sum8(read, 0, m + 2))
            return "result 8 with a checksum that agrees";
        expected[g] = 0;
        expected[g + 1] = 4;
    } else {
        expected[g] = 0;
        expected[g + 1] = r <= 5 ? 1 : 2;
        // Set after the reply bytes were copied, so 1, 2 or 3 for results 6, 7 and 8 replaces
        // whatever the reply put in byte 2.
        if (r >= 6)
            expected[g + 2] = uint8_t(r - 5);
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (call.after[i] != expected[i]) {
            // Counted from the caller's first byte, so the front guard has negative indexes.
            why << "buffer[" << long(i) - long(g) << "] is " << int(call.after[i]) << ", expected "
                << int(expected[i]);
            return why.str();
        }
    }
    return "";
}
