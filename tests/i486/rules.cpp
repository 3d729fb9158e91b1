// rules.cpp - what a call of fm_kestro must leave, given the request, the clock and the device's
// answer; one call made and held to all of it; the answers the cases build.
#include "host.h"

constexpr uint32_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

struct Expected {
    int32_t result;
    uint8_t buffer[BUFFER];
    uint8_t frame[300]; // the request frame the device must see, up to where it stalled
    uint32_t frame_size, reads, waits[600], n_waits;
};

uint32_t stamp_place(uint8_t code)
{
    return code == 0x22 || code == 0x70 || code == 0x71 ? 3 : code == 0x72 ? 2 : 0;
}

void expect(const uint8_t *request, const Answer &a, Expected &e)
{
    for (uint32_t i = 0; i < BUFFER; ++i)
        e.buffer[i] = request[i];
    uint8_t *b = e.buffer;
    if (const uint32_t at = stamp_place(b[1])) {
        const uint8_t stamp[6] = {uint8_t(local_time[5]), uint8_t(local_time[4]), uint8_t(local_time[3]),
                                  uint8_t(local_time[1]), uint8_t(local_time[0]), uint8_t(local_time[0] >> 8)};
        b[0] = uint8_t(b[0] + 6);
        for (int i = 0; i < 6; ++i)
            b[at + i] = stamp[i];
    }
    const uint32_t n = b[0];
    e.frame_size = 0;
    e.frame[e.frame_size++] = uint8_t(n - 1);
    e.frame[e.frame_size++] = uint8_t(n - 1);
    uint8_t sum = uint8_t(2 * (n - 1));
    for (uint32_t i = 1; i <= n; ++i)
        e.frame[e.frame_size++] = b[i], sum = uint8_t(sum + b[i]);
    e.frame[e.frame_size++] = sum;
    e.reads = 0;
    e.n_waits = 0;
    const uint32_t quick = a.ready_after + 1 < 2 ? 2 : a.ready_after + 1; // a wait's reads
    const uint32_t stall_request = a.line == SILENT ? 1 : a.line == ABSENT ? 0 : a.stall_request;
    for (uint32_t p = 1; p <= n + 4; ++p) {
        if (p == stall_request) {
            e.frame_size = p - 1 < e.frame_size ? p - 1 : e.frame_size;
            e.waits[e.n_waits++] = GIVES_UP;
            b[0] = 0;
            b[1] = 1;
            e.result = p <= 2 ? int32_t(p) : p <= n + 2 ? 3 : p == n + 3 ? 4 : 5;
            return;
        }
        e.waits[e.n_waits++] = a.line == ABSENT ? 2 : quick;
    }
    // The reply: what the device has, up to where it stalls.
    uint8_t reply[400];
    uint32_t have = 400;
    for (uint32_t q = 0; q < 400; ++q)
        reply[q] = a.line == ABSENT ? 0xFF : q < a.reply_size ? a.reply[q] : 0;
    if (a.line != ABSENT) {
        have = a.reply_size;
        if (a.stall_reply != 0 && a.stall_reply - 1 < have)
            have = a.stall_reply - 1;
    }
    const auto arrives = [&](uint32_t q) { // frame position q, 1-based
        const bool there = q <= have;
        e.waits[e.n_waits++] = !there ? GIVES_UP : q == 1 || a.line == ABSENT ? 2 : quick;
        e.reads += there;
        return there;
    };
    if (!arrives(1) || !arrives(2)) {
        b[0] = 0, b[1] = 2, b[2] = 1;
        e.result = 6;
        return;
    }
    uint32_t m = reply[1] + 1u;
    if (m > 120)
        m = 100;
    sum = uint8_t(reply[0] + reply[1]);
    b[0] = uint8_t(m);
    b[1] = 0;
    for (uint32_t k = 0; k < m; ++k) {
        if (!arrives(3 + k)) {
            b[0] = 0, b[1] = 2, b[2] = 2;
            e.result = 7;
            return;
        }
        b[2 + k] = reply[2 + k];
        sum = uint8_t(sum + reply[2 + k]);
    }
    if (!arrives(m + 3)) {
        b[0] = 0, b[1] = 2, b[2] = 3;
        e.result = 8;
    } else if (reply[m + 2] != sum) {
        b[0] = 0, b[1] = 4;
        e.result = 8;
    } else {
        e.result = 0;
    }
}

uint32_t fm_kestro;
uint8_t region[GUARD + BUFFER + GUARD];
// --plant KIND: a slip planted in the host's own side of the first call, which its check must name.
const char *plant = "";

void put_bytes(const uint8_t *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        put(i == 0 ? "" : " ");
        put_hex(bytes[i], 2);
    }
}

// One call of fm_kestro with the request (a whole buffer) and the answer; every rule checked.
// Returns the result; what went wrong is printed under the case's name.
int32_t exchange(const char *name, const uint8_t *request, const Answer &answer)
{
    Expected e;
    expect(request, answer, e);
    for (uint32_t i = 0; i < sizeof region; ++i)
        region[i] = i < GUARD || i >= GUARD + BUFFER ? GUARD_BYTE : request[i - GUARD];
    begin(answer);
    const uint32_t argument = uint32_t(region + GUARD);
    const unsigned before = failures;
    int32_t result = int32_t(call_checked(fm_kestro, 1, &argument, name));
    if (same(plant, "result"))
        result ^= 1;
    else if (same(plant, "buffer"))
        region[GUARD + 3] ^= 1;
    else if (same(plant, "guard"))
        region[GUARD + BUFFER] ^= 1;
    else if (same(plant, "frame"))
        device.written[2] ^= 1;
    else if (same(plant, "waits"))
        ++device.waits[0];
    else if (same(plant, "stray"))
        ++device.strays;
    else if (same(plant, "unready"))
        broke("a byte written with no status read showing the device ready for it");
    const Device &d = device;
    const auto wrong = [&](const char *what) {
        fail(name);
        put(": ");
        put(what);
    };
    if (result != e.result) {
        wrong("result ");
        put_dec(uint32_t(result));
        put(", where its answer gives ");
        put_dec(uint32_t(e.result));
        put("\n");
    }
    for (uint32_t i = 0; i < sizeof region; ++i)
        if (i < GUARD || i >= GUARD + BUFFER ? region[i] != GUARD_BYTE : region[i] != e.buffer[i - GUARD]) {
            wrong(i < GUARD || i >= GUARD + BUFFER ? "a guard byte changed at buffer[" : "buffer[");
            if (i < GUARD)
                put("-"), put_dec(GUARD - i);
            else
                put_dec(i - GUARD);
            put("]\n  buffer   ");
            put_bytes(region + GUARD, 24);
            put("\n  expected ");
            put_bytes(e.buffer, 24);
            put("\n");
            break;
        }
    bool frame_ok = answer.line == ABSENT || d.n_written == e.frame_size;
    for (uint32_t i = 0; frame_ok && answer.line != ABSENT && i < e.frame_size; ++i)
        frame_ok = d.written[i] == e.frame[i];
    if (!frame_ok) {
        wrong("the device saw the request frame ");
        put_bytes(d.written, d.n_written < 40 ? d.n_written : 40);
        put("\n  expected ");
        put_bytes(e.frame, e.frame_size < 40 ? e.frame_size : 40);
        put("\n");
    }
    if (answer.line == NORMAL && d.sent != e.reads) {
        wrong("the host read ");
        put_dec(d.sent);
        put(" reply bytes, where it takes ");
        put_dec(e.reads);
        put("\n");
    }
    bool waits_ok = d.n_waits == e.n_waits && d.wait_reads == 0;
    for (uint32_t w = 0; waits_ok && w < e.n_waits; ++w)
        waits_ok = d.waits[w] == e.waits[w];
    if (!waits_ok) {
        wrong("the waits' status reads were");
        for (uint32_t w = 0; w < d.n_waits && w < 30; ++w)
            put(" "), put_dec(d.waits[w]);
        put(d.wait_reads != 0 ? " and a wait left open\n  expected" : "\n  expected");
        for (uint32_t w = 0; w < e.n_waits && w < 30; ++w)
            put(" "), put_dec(e.waits[w]);
        put("\n");
    }
    if (d.strays != 0)
        wrong("it touched a port other than the data and status ports\n");
    if (d.broken != 0) {
        wrong(d.first_broken);
        put("\n");
    }
    if (failures == before) {
        put("ok ");
        put(name);
        put(": result ");
        put_dec(uint32_t(result));
        put("\n");
    }
    flush();
    return result;
}

// ---------------------------------------------------------------------------------------------
// The answers: echo, bad checksum, a payload, a cut frame.

void frame_reply(Answer &a, const uint8_t *payload, uint32_t n, uint8_t l1, int bad)
{
    a.reply[0] = l1;
    a.reply[1] = uint8_t(n - 1);
    uint8_t sum = uint8_t(l1 + a.reply[1]);
    for (uint32_t i = 0; i < n; ++i)
        a.reply[2 + i] = payload[i], sum = uint8_t(sum + payload[i]);
    a.reply[2 + n] = uint8_t(sum + bad);
    a.reply_size = n + 3;
}

// A reply that declares l2 but is cut to 100 bytes by the host: its checksum is the 101st byte.
void long_reply(Answer &a, uint8_t l2)
{
    a.reply[0] = a.reply[1] = l2;
    uint8_t sum = uint8_t(2 * l2);
    for (uint32_t i = 0; i < 100; ++i)
        a.reply[2 + i] = uint8_t(i * 7 + 1), sum = uint8_t(sum + a.reply[2 + i]);
    a.reply[102] = sum;
    a.reply_size = uint32_t(l2) + 4; // what the device would send whole; the host stops at 103
}

uint8_t request[BUFFER];

void set_request(const uint8_t *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < BUFFER; ++i)
        request[i] = uint8_t(0xC0 + i); // the bytes past the request, which only a stamp may change
    request[0] = uint8_t(n);
    for (uint32_t i = 0; i < n; ++i)
        request[1 + i] = bytes[i];
}

// The echo of the request as it goes out, stamp included.
void echo(Answer &a, int bad)
{
    Answer quick = a;
    quick.stall_request = 0;
    Expected e;
    expect(request, quick, e);
    frame_reply(a, e.frame + 2, e.frame_size - 3, e.frame[0], bad);
}

Answer answer;

void reset_answer()
{
    answer = Answer{};
}

