// record_entry.cpp - the recording entry's words and numbers, byte for byte the same wherever written.
#include "record_entry.h"

#include "kestro.h"
#include "stamp.h"

namespace record_entry {

void Text::number(uint32_t value, unsigned digits)
{
    char reversed[10];
    unsigned count = 0;
    do {
        reversed[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < digits--)
        put('0');
    while (count > 0)
        put(reversed[--count]);
}

void Text::byte(uint8_t value)
{
    const char *digits = "0123456789ABCDEF";
    put(digits[value >> 4]);
    put(digits[value & 15]);
}

void Text::hex(const uint8_t *bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        put(' ');
        byte(bytes[i]);
    }
}

void Call::start()
{
    // Field by field: a whole-struct copy may become a call to memset, an import of the recorder.
    n = written_count = read_count = 0;
    slowest = waits = 0;
    timing_length = 0;
}

void Call::take_request(const uint8_t *buffer)
{
    n = buffer[0];
    for (unsigned i = 0; i < n; ++i)
        request[i] = buffer[1 + i];
}

void Call::wait_ended(uint32_t reads, bool ready)
{
    if (reads > slowest)
        slowest = reads;
    // Replay answers this wait after as many reads, or lets it time out where it did.
    if (!ready || reads > 2) {
        Text out{timing, timing_length, sizeof timing};
        out.put(timing_length == 0 ? " waits " : " ");
        out.number(waits + 1);
        out.put(':');
        if (ready)
            out.number(reads);
        else
            out.put("timeout");
        timing_length = out.length;
    }
    ++waits;
}

namespace {

// "2026-12-14 15:04:05"; "?" without a clock.
void local_time(Text &out, const std::tm *local)
{
    if (local == nullptr) {
        out.put('?');
        return;
    }
    out.number(uint32_t(local->tm_year + 1900), 4);
    out.put('-');
    out.number(uint32_t(local->tm_mon + 1), 2);
    out.put('-');
    out.number(uint32_t(local->tm_mday), 2);
    out.put(' ');
    out.number(uint32_t(local->tm_hour), 2);
    out.put(':');
    out.number(uint32_t(local->tm_min), 2);
    out.put(':');
    out.number(uint32_t(local->tm_sec), 2);
}

// The request as a rule: the stamp's bytes are ?? so that the recording replays on another day.
void request_pattern(const Call &call, Text &out)
{
    if (call.n == 0) {
        out.put("none");
        return;
    }
    const uint32_t place = stamp_place(call.request[0]); // a buffer index; the request starts at 1
    const unsigned stamp = place == 0 ? 256 : place - 1;
    for (unsigned i = 0; i < call.n; ++i) {
        if (i != 0)
            out.put(' ');
        if (i >= stamp && i < stamp + 6)
            out.put("??");
        else
            out.byte(call.request[i]);
    }
}

} // namespace

unsigned format(const Call &call, Text &out, int32_t result, const uint8_t *buffer, uint32_t us, const std::tm *local)
{
    const uint32_t reads = call.slowest;
    const uint32_t units = reads < 2 ? 1 : 1 + (reads - 2) / 101;
    out.put("# ");
    local_time(out, local);
    out.put(", ");
    out.number(us / 1000);
    out.put('.');
    out.number(us % 1000, 3);
    out.put(" ms: result ");
    if (result < 0) {
        out.put('-');
        out.number(uint32_t(-result));
    } else {
        out.number(uint32_t(result));
    }
    out.put(", buffer");
    out.hex(buffer, 3);
    out.put("\n# slowest wait: ");
    out.number(reads);
    out.put(" of 5152 status reads, ");
    out.number(units);
    out.put(" of 51 delay units\n# request as it went out:");
    out.hex(call.request, call.n);
    out.put('\n');
    request_pattern(call, out);
    out.put(" -> ");
    // Status 1: the device did not take frame byte K; otherwise the bytes it sent, as they came.
    if (result >= KESTRO_SEND_LENGTH1 && result <= KESTRO_SEND_DONE) {
        out.put("stall-request:");
        out.number(call.written_count + 1);
    } else {
        out.put("frame");
        out.hex(call.read, call.read_count);
    }
    for (unsigned i = 0; i < call.timing_length; ++i)
        out.put(call.timing[i]);
    out.put('\n');
    return out.length;
}

} // namespace record_entry
