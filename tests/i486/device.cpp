// device.cpp - the simulated device at 0x278 that serves the host's trapped IN and OUT, keeping
// what it saw and every rule the library broke.
#include "host.h"

Device device;

void begin(const Answer &answer)
{
    Device &d = device;
    d.answer = answer;
    d.n_written = d.total = d.sent = d.polls = 0;
    d.shown = 0;
    d.accesses = d.strays = d.broken = 0;
    d.first_broken = nullptr;
    d.n_waits = d.wait_reads = 0;
    d.want_read = false;
}

void broke(const char *rule)
{
    if (device.broken++ == 0)
        device.first_broken = rule;
}

bool request_in()
{
    return device.n_written >= 2 && device.n_written == device.total;
}

uint8_t ready_bits()
{
    const Device &d = device;
    const Answer &a = d.answer;
    if (!request_in())
        return a.stall_request == d.n_written + 1 ? 0 : WRITE_READY;
    if (a.stall_request == d.total + 1)
        return 0; // it never takes the checksum in
    uint8_t bits = d.sent == 0 ? WRITE_READY : 0;
    if (d.sent < a.reply_size && a.stall_reply != d.sent + 1)
        bits |= READ_READY;
    return bits;
}

uint8_t read_status()
{
    Device &d = device;
    ++d.polls;
    uint8_t s = 0xFF;
    if (d.answer.line == SILENT)
        s = 0;
    else if (d.answer.line == NORMAL)
        s = uint8_t((d.answer.noise & ~(WRITE_READY | READ_READY)) | (d.polls > d.answer.ready_after ? ready_bits() : 0));
    d.shown = s;
    // The host's waits as it makes them: a first read it ignores, then until its bit shows or it gives up.
    ++d.wait_reads;
    const uint8_t want = d.want_read ? READ_READY : WRITE_READY;
    if ((d.wait_reads >= 2 && (s & want)) || d.wait_reads == GIVES_UP) {
        if (d.n_waits < sizeof d.waits / sizeof d.waits[0])
            d.waits[d.n_waits++] = d.wait_reads;
        d.wait_reads = 0;
        if (!d.want_read && request_in())
            d.want_read = true; // that was the wait after the checksum
    }
    return s;
}

void write_data(uint8_t value)
{
    Device &d = device;
    if (!(d.shown & WRITE_READY))
        broke("a byte written with no status read showing the device ready for it");
    if (d.n_written < sizeof d.written)
        d.written[d.n_written] = value;
    ++d.n_written;
    if (d.n_written == 2) // L = N - 1 mod 256: an empty request's is 0xFF, and its frame 3 bytes
        d.total = uint32_t(uint8_t(value + 1)) + 3;
    if (d.n_written > 2 && d.n_written > d.total)
        broke("a byte written after the request's checksum");
    d.polls = 0;
    d.shown = 0;
}

uint8_t read_data()
{
    Device &d = device;
    if (d.answer.line == ABSENT)
        return 0xFF;
    if (!(d.shown & READ_READY))
        broke("a data read with no status read showing a byte there");
    d.polls = 0;
    d.shown = 0;
    if (d.answer.line == SILENT || d.sent >= d.answer.reply_size)
        return 0;
    return d.answer.reply[d.sent++];
}

bool port_in(uint16_t port, uint8_t &value)
{
    if (++device.accesses > MOST_ACCESSES)
        return false;
    if (port == STATUS)
        value = read_status();
    else if (port == DATA)
        value = read_data();
    else
        ++device.strays, value = 0xFF;
    return true;
}

bool port_out(uint16_t port, uint8_t value)
{
    if (++device.accesses > MOST_ACCESSES)
        return false;
    if (port == DATA)
        write_data(value);
    else
        ++device.strays;
    return true;
}
