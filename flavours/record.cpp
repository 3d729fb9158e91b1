// record.cpp - the recording flavour: the product's exchange on the real ports, and each call
// appended to the file named by KESTRO_RECORD as a device script that replays it.
#include "clock.h"
#include "kestro.h"
#include "platform.h"
#include "port_insn_gnu.h"
#include "port_link.h"
#include "recording.h"
#include "stamp.h"
#include "transfer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr uint32_t TIMEOUT_READS = 5152; // 1 ignored read + 51 bursts of 101
constexpr char RECORDING_HEAD[] = "recording  # each call replays the next entry, whatever it holds\n";

// What crossed the ports during the call under way.
struct Call {
    uint8_t *buffer = nullptr;
    bool seen = false;            // the request has been copied: the stamp is in it by the first access
    uint8_t request[256] = {};
    unsigned n = 0;
    std::string written, read;    // data bytes each way
    uint32_t wait_reads = 0;      // status reads of the wait under way
    uint32_t slowest = 0;         // status reads of the slowest wait
    unsigned waits = 0;           // waits that have ended
    std::string timing;           // " waits W:R ...": each wait longer than the quick answer
} g_call;

void first_access()
{
    if (g_call.seen)
        return;
    g_call.seen = true;
    g_call.n = g_call.buffer[0];
    for (unsigned i = 0; i < g_call.n; ++i)
        g_call.request[i] = g_call.buffer[1 + i];
}

// A wait ends on the first read after the ignored one that shows its bit, or with the time-out.
// The first N + 4 waits are for the write-ready bit (N + 3 bytes and the wait after the checksum).
void status_read(uint8_t value)
{
    ++g_call.wait_reads;
    // Until the first length byte is out, N is unknown, but the waits so far are write waits anyway.
    const unsigned n = g_call.written.empty() ? 0 : uint8_t(uint8_t(g_call.written[0]) + 1);
    const uint8_t bit = g_call.waits < n + 4 ? STATUS_WRITE_READY : STATUS_READ_READY;
    const bool ready = g_call.wait_reads >= 2 && (value & bit);
    if (ready || g_call.wait_reads == TIMEOUT_READS) {
        if (g_call.wait_reads > g_call.slowest)
            g_call.slowest = g_call.wait_reads;
        // Replay answers this wait after as many reads, or lets it time out where it did.
        if (!ready || g_call.wait_reads > 2)
            g_call.timing += (g_call.timing.empty() ? " waits " : " ") + std::to_string(g_call.waits + 1) + ":" +
                             (ready ? std::to_string(g_call.wait_reads) : std::string("timeout"));
        g_call.wait_reads = 0;
        ++g_call.waits;
    }
}

// The local time the library's own clock gives, as "2026-12-14 15:04:05".
std::string local_time_now()
{
    std::tm local;
    char text[32] = "?";
    if (local_now(&local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string hex(const uint8_t *bytes, std::size_t count)
{
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, " %02X", bytes[i]);
        out += digits;
    }
    return out;
}

// The request as a rule: the stamp's bytes are ?? so that the recording replays on another day.
std::string request_pattern()
{
    if (g_call.n == 0)
        return "none";
    const uint32_t place = stamp_place(g_call.request[0]); // a buffer index; the request starts at 1
    const unsigned stamp = place == 0 ? 256 : place - 1;
    std::string out;
    for (unsigned i = 0; i < g_call.n; ++i)
        out += i >= stamp && i < stamp + 6 ? " ??" : hex(&g_call.request[i], 1);
    return out.substr(1);
}

// A file that is not there, is empty, or begins with the recording's first line.
bool is_recording_or_new(const char *path)
{
    std::FILE *old = std::fopen(path, "rb");
    if (old == nullptr)
        return true;
    std::string head(4096, '\0');
    head.resize(std::fread(&head[0], 1, head.size(), old));
    std::fclose(old);
    return head.empty() || sim::is_recording(head);
}

void append(int32_t result, const uint8_t *buffer, double ms)
{
    // Status 1: the device did not take frame byte K; otherwise the bytes it sent, as they came.
    const std::string answer =
        result >= KESTRO_SEND_LENGTH1 && result <= KESTRO_SEND_DONE
            ? "stall-request:" + std::to_string(g_call.written.size() + 1)
            : "frame" + hex(reinterpret_cast<const uint8_t *>(g_call.read.data()), g_call.read.size());
    const uint32_t reads = g_call.slowest;
    const uint32_t units = reads < 2 ? 1 : 1 + (reads - 2) / 101;
    char head[256]; // the two comment lines; the rest can be long
    std::snprintf(head, sizeof head,
                  "# %s, %.3f ms: result %d, buffer%s\n"
                  "# slowest wait: %u of 5152 status reads, %u of 51 delay units\n",
                  local_time_now().c_str(), ms, int(result), hex(buffer, 3).c_str(), unsigned(reads), unsigned(units));
    const std::string entry = std::string(head) + "# request as it went out:" + hex(g_call.request, g_call.n) + "\n" +
                              request_pattern() + " -> " + answer + g_call.timing + "\n";

    const char *path = std::getenv("KESTRO_RECORD");
    if (path == nullptr || *path == '\0') {
        say_once("recorder: KESTRO_RECORD names no file; the exchanges are not recorded");
        return;
    }
    // Only a recording grows: entries added to a hand-written script would be shadowed by its rules.
    // A file this process has added to is one: its head is read again only for another path.
    static std::string added_to;
    if (added_to != path && !is_recording_or_new(path)) {
        say_once(std::string("recorder: ") + path + " is not a recording (its first line is not 'recording'); "
                 "the exchanges are not recorded: name a new file in KESTRO_RECORD");
        return;
    }
    // One whole call an append, in one write before the call returns; a failure never changes the
    // result. A new file begins with the line that makes a replay answer it call by call.
    const bool written = append_entry(path, RECORDING_HEAD, entry);
    added_to = written ? path : "";
    if (!written)
        say_once(std::string("recorder: cannot append to ") + path + "; the exchanges are not recorded");
}

} // namespace

uint8_t read_port(uint16_t port)
{
    first_access();
    const uint8_t value = port_in8(port);
    if (port == STATUS_PORT)
        status_read(value);
    else if (port == DATA_PORT)
        g_call.read += char(value);
    return value;
}

void write_port(uint16_t port, uint8_t value)
{
    first_access();
    port_out8(port, value);
    if (port == DATA_PORT)
        g_call.written += char(value);
}

extern "C" KESTRO_API int32_t KESTRO_CALL fm_kestro(uint8_t *buffer)
{
    g_call = Call{};
    g_call.buffer = buffer;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = transfer(buffer);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    append(result, buffer, ms);
    return result;
}
