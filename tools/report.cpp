// report.cpp - kestro's report of one exchange, in labelled rows of at most 100 characters.
#include "report.h"

#include "kestro.h"

#include <algorithm>
#include <cstdio>

namespace {

const char *const RESULTS[] = {
    "reply received, checksum agrees",
    "device not ready for the first length byte",
    "device not ready for the second length byte",
    "device not ready for a request byte",
    "device not ready for the checksum byte",
    "device not ready again after the checksum byte",
    "a reply length byte did not come",
    "a reply byte did not come",
    "the reply checksum byte did not come, or is wrong",
};

const char *status_meaning(uint8_t status)
{
    switch (status) {
    case KESTRO_STATUS_SEND_TIMEOUT: return "the device did not take a byte of the request in time";
    case KESTRO_STATUS_RECV_TIMEOUT: return "a byte of the reply did not come in time";
    case KESTRO_STATUS_BAD_CHECKSUM: return "the reply's checksum is wrong";
    default: return "unknown";
    }
}

const char *phase_meaning(uint8_t phase)
{
    switch (phase) {
    case KESTRO_PHASE_LENGTH: return "length bytes";
    case KESTRO_PHASE_BYTES: return "reply bytes";
    case KESTRO_PHASE_CHECKSUM: return "checksum byte";
    default: return "unknown";
    }
}

// A row of bytes; longer ones as a hex dump, 16 bytes a line behind their offset.
void print_bytes(const char *label, const uint8_t *bytes, size_t count)
{
    constexpr size_t WIDTH = 16;
    if (count <= WIDTH) {
        std::printf("%-9s", label);
        for (size_t i = 0; i < count; ++i)
            std::printf(" %02X", bytes[i]);
        std::printf("%s\n", count == 0 ? " (none)" : "");
        return;
    }
    for (size_t row = 0; row < count; row += WIDTH) {
        std::printf("%-9s %04X ", row == 0 ? label : "", unsigned(row));
        for (size_t i = row; i < count && i < row + WIDTH; ++i)
            std::printf(" %02X", bytes[i]);
        std::printf("\n");
    }
}

// Where the library stamps a request with this command code: the index of the stamp's first byte
// in the request, command code at 0; 0 for a request that carries none.
size_t stamp_offset(uint8_t code)
{
    switch (code) {
    case 0x22: case 0x70: case 0x71: return 2;
    case 0x72: return 1;
    default: return 0;
    }
}

// N as the library sends it: the caller's, with six more for a stamp, modulo 256.
uint8_t sent_length(const std::vector<uint8_t> &request)
{
    return uint8_t(request.size() + (stamp_offset(request[0]) != 0 ? 6 : 0));
}

// The date stamp the library put in a request, as it went out in the frame.
void print_stamp(const std::vector<uint8_t> &frame)
{
    if (frame.size() < 3 || stamp_offset(frame[2]) == 0)
        return;
    const size_t at = 2 + stamp_offset(frame[2]); // two length bytes, then the request
    // Its six bytes must have gone out, and inside the request: a short request's N ends before
    // them, and the byte after it is the checksum.
    const size_t request_end = 2 + std::min<size_t>(uint8_t(frame[0] + 1), frame.size() - 2);
    if (request_end < at + 6) {
        std::printf("%-9s not wholly in the frame\n", "stamp");
        return;
    }
    const uint8_t *s = frame.data() + at;
    std::printf("%-9s %04u-%02u-%02u %02u:%02u local%s\n", "stamp", s[4] | s[5] << 8, s[3], s[2], s[1], s[0],
                s[2] == 0 ? " (no date: the library could not read the clock)" : "");
}

// The bytes a failed call left in the buffer, from `from` on, and what they are.
void print_kept(const uint8_t *buffer, size_t from, size_t count, const char *what)
{
    print_bytes("kept", buffer + from, count);
    std::printf("%-9s (%s, from buffer index %zu)\n", "", what, from);
}

} // namespace

std::vector<std::string> reply_notes(const std::vector<uint8_t> &reply)
{
    std::vector<std::string> notes;
    char text[128];
    if (reply.size() >= 2 && reply[0] != reply[1]) {
        std::snprintf(text, sizeof text, "L1 %02X differs from L2 %02X: accepted, it enters only the checksum", reply[0],
                      reply[1]);
        notes.push_back(text);
    }
    if (reply.size() >= 2 && reply[1] + 1u > 120) {
        std::snprintf(text, sizeof text, "the reply declares %u bytes, over 120: the host keeps 100, then reads a checksum",
                      reply[1] + 1u);
        notes.push_back(text);
    }
    if (reply.size() >= 3 && std::all_of(reply.begin(), reply.end(), [](uint8_t b) { return b == 0xFF; }))
        notes.push_back("every byte read FF: no device on the port, or an unpowered one");
    return notes;
}

std::vector<uint8_t> expected_frame(const std::vector<uint8_t> &request)
{
    const size_t stamp = stamp_offset(request[0]);
    const uint8_t n = sent_length(request);
    std::vector<uint8_t> frame{uint8_t(n - 1), uint8_t(n - 1)};
    for (size_t i = 0; i < n; ++i)
        frame.push_back(stamp != 0 && i >= stamp && i < stamp + 6 ? 0 : i < request.size() ? request[i] : 0);
    return frame;
}

void print_length_wrap(const std::vector<uint8_t> &request)
{
    if (request.size() + 6 <= 255 || stamp_offset(request[0]) == 0)
        return;
    const unsigned n = sent_length(request);
    std::printf("%-9s N = %zu and the 6 stamp bytes make %zu, past 255: the length byte wraps, so the frame\n"
                "%-9s says N = %u and carries %u request byte%s; a dated request holds at most 249 bytes\n",
                "warning", request.size(), request.size() + 6, "", n, n, n == 1 ? "" : "s");
}

void print_trace(const sim::Bus &bus)
{
    const std::vector<uint8_t> sent = bus.written(), got = bus.read();
    print_bytes("request", sent.data(), sent.size());
    print_stamp(sent);
    print_bytes("reply", got.data(), got.size());
    for (const std::string &note : reply_notes(got))
        std::printf("%-9s %s\n", "note", note.c_str());
    // The status reads of each wait, numbered as --json and a recording's `waits W:R` number them
    // (the wait after the request's checksum and the wait for L1 are two): on one line where it
    // fits, else 16 a row like the bytes, each row headed by the number of its first wait.
    const std::vector<uint32_t> runs = bus.wait_reads();
    std::string line;
    for (uint32_t run : runs)
        line += " " + std::to_string(run);
    const char note[] = "  (status reads of each wait, wait 1 first)";
    if (9 + line.size() + sizeof note - 1 <= 100) {
        std::printf("%-9s%s%s\n", "waits", line.c_str(), note);
        return;
    }
    for (size_t row = 0; row < runs.size(); row += 16) {
        std::printf("%-9s %4zu ", row == 0 ? "waits" : "", row + 1);
        for (size_t i = row; i < runs.size() && i < row + 16; ++i)
            std::printf(" %4u", runs[i]);
        std::printf("\n");
    }
    // under the rows' first column, as every continuation line
    std::printf("%-9s %s\n", "", "(status reads of each wait, a row from the wait numbered at its left)");
}

Kept kept_of(const uint8_t *buffer, const std::vector<uint8_t> &sent, const std::vector<uint8_t> &received,
             bool bus_seen)
{
    // What else the library left: the request after a send time-out or a missing length byte, the
    // reply bytes that came otherwise. Their count comes from the reply frame the bus saw.
    const uint8_t status = buffer[1], phase = buffer[2];
    const size_t n = sent_length(sent);
    const size_t declared = received.size() >= 2 ? received[1] + 1u : 0;
    const size_t m = declared > 120 ? 100 : declared, came = received.size() >= 2 ? received.size() - 2 : 0;
    if (status == KESTRO_STATUS_SEND_TIMEOUT)
        return {2, n >= 2 ? n - 1 : 0, "the request after its command code", true};
    if (status == KESTRO_STATUS_RECV_TIMEOUT && phase == KESTRO_PHASE_LENGTH)
        return {3, n >= 3 ? n - 2 : 0, "the request from its third byte", true};
    if (!bus_seen)
        return {size_t(status == KESTRO_STATUS_BAD_CHECKSUM ? 2 : 3), 0, nullptr, false};
    if (status == KESTRO_STATUS_RECV_TIMEOUT) {
        const size_t got = phase == KESTRO_PHASE_CHECKSUM ? m : came;
        return {3, got >= 1 ? got - 1 : 0, "the reply bytes that came after the first", true};
    }
    if (status == KESTRO_STATUS_BAD_CHECKSUM)
        return {2, m, "the reply's bytes, whose checksum is wrong", true};
    return {0, 0, nullptr, true};
}

const char *result_meaning(int32_t result)
{
    return result >= 0 && result <= 8 ? RESULTS[result] : "not a result code";
}

void print_outcome(int32_t result, const uint8_t *buffer, const std::vector<uint8_t> &sent,
                   const std::vector<uint8_t> &received, bool bus_seen)
{
    std::printf("%-9s %d: %s\n", "result", result, result_meaning(result));
    if (result == KESTRO_OK) {
        print_bytes("buffer", buffer, 2);
        print_bytes("data", buffer + 2, buffer[0]);
        return;
    }
    const uint8_t status = buffer[1], phase = buffer[2];
    print_bytes("buffer", buffer, status == KESTRO_STATUS_RECV_TIMEOUT ? 3 : 2);
    std::printf("%-9s %u: %s", "status", status, status_meaning(status));
    if (status == KESTRO_STATUS_RECV_TIMEOUT)
        std::printf(", in phase %u (%s)", phase, phase_meaning(phase));
    std::printf("\n");

    const Kept kept = kept_of(buffer, sent, received, bus_seen);
    if (!kept.known)
        std::printf("%-9s the reply bytes from buffer index %zu on; how many is not known without the bus\n", "kept",
                    kept.from);
    else if (kept.what != nullptr)
        print_kept(buffer, kept.from, kept.count, kept.what);
}
