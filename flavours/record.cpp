// record.cpp - the recording flavour: the product's exchange on the real ports, and each call
// appended to the file named by KESTRO_RECORD (or Kestro.device beside the library) as a device
// script that replays it. No C or C++ runtime: the entry is formatted here into one buffer, and
// record_platform.h does the rest, so that the 32-bit recorder runs wherever the shipped
// Kestro.dll does (Windows 95, NT 4, a 486).
#include "clock.h"
#include "kestro.h"
#include "port_insn_gnu.h"
#include "port_link.h"
#include "record_platform.h"
#include "recording.h"
#include "stamp.h"
#include "transfer.h"

namespace {

constexpr uint32_t TIMEOUT_READS = 5152; // 1 ignored read + 51 bursts of 101
constexpr char RECORDING_HEAD[] = "recording  # each call replays the next entry, whatever it holds\n";
constexpr unsigned HEAD_LENGTH = sizeof RECORDING_HEAD - 1;

// What crossed the ports during the call under way.
struct Call {
    uint8_t *buffer;
    bool seen;                 // the request has been copied: the stamp is in it by the first access
    uint8_t request[256];
    unsigned n;
    uint8_t written[260];      // data bytes to the device: L, L, 255 bytes, the checksum
    unsigned written_count;
    uint8_t read[128];         // data bytes from it: L1, L2, 100 kept bytes, the checksum
    unsigned read_count;
    uint32_t wait_reads;       // status reads of the wait under way
    uint32_t slowest;          // status reads of the slowest wait
    unsigned waits;            // waits that have ended
    char timing[4096];         // " waits W:R ...": each wait longer than the quick answer
    unsigned timing_length;
} g_call;

// Text in a fixed buffer: what does not fit is cut, never written past.
struct Text {
    char *at;
    unsigned length, room;

    void put(char c)
    {
        if (length < room)
            at[length++] = c;
    }
    void put(const char *s)
    {
        while (*s != '\0')
            put(*s++);
    }
    void number(uint32_t value, unsigned digits = 1) // decimal, at least `digits` of them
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
    void byte(uint8_t value) // two hex digits
    {
        const char *digits = "0123456789ABCDEF";
        put(digits[value >> 4]);
        put(digits[value & 15]);
    }
    void hex(const uint8_t *bytes, unsigned count) // " 41 05": a blank before each byte
    {
        for (unsigned i = 0; i < count; ++i) {
            put(' ');
            byte(bytes[i]);
        }
    }
};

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
    const unsigned n = g_call.written_count == 0 ? 0 : uint8_t(g_call.written[0] + 1);
    const uint8_t bit = g_call.waits < n + 4 ? STATUS_WRITE_READY : STATUS_READ_READY;
    const bool ready = g_call.wait_reads >= 2 && (value & bit);
    if (ready || g_call.wait_reads == TIMEOUT_READS) {
        if (g_call.wait_reads > g_call.slowest)
            g_call.slowest = g_call.wait_reads;
        // Replay answers this wait after as many reads, or lets it time out where it did.
        if (!ready || g_call.wait_reads > 2) {
            Text timing{g_call.timing, g_call.timing_length, sizeof g_call.timing};
            timing.put(g_call.timing_length == 0 ? " waits " : " ");
            timing.number(g_call.waits + 1);
            timing.put(':');
            if (ready)
                timing.number(g_call.wait_reads);
            else
                timing.put("timeout");
            g_call.timing_length = timing.length;
        }
        g_call.wait_reads = 0;
        ++g_call.waits;
    }
}

// The local time the library's own clock gives, as "2026-12-14 15:04:05"; "?" without one.
void local_time_now(Text &out)
{
    std::tm local;
    if (!local_now(&local)) {
        out.put('?');
        return;
    }
    out.number(uint32_t(local.tm_year + 1900), 4);
    out.put('-');
    out.number(uint32_t(local.tm_mon + 1), 2);
    out.put('-');
    out.number(uint32_t(local.tm_mday), 2);
    out.put(' ');
    out.number(uint32_t(local.tm_hour), 2);
    out.put(':');
    out.number(uint32_t(local.tm_min), 2);
    out.put(':');
    out.number(uint32_t(local.tm_sec), 2);
}

// The request as a rule: the stamp's bytes are ?? so that the recording replays on another day.
void request_pattern(Text &out)
{
    if (g_call.n == 0) {
        out.put("none");
        return;
    }
    const uint32_t place = stamp_place(g_call.request[0]); // a buffer index; the request starts at 1
    const unsigned stamp = place == 0 ? 256 : place - 1;
    for (unsigned i = 0; i < g_call.n; ++i) {
        if (i != 0)
            out.put(' ');
        if (i >= stamp && i < stamp + 6)
            out.put("??");
        else
            out.byte(g_call.request[i]);
    }
}

// The call's entry: three comment lines, then the rule that replays it.
unsigned format_entry(Text &out, int32_t result, const uint8_t *buffer, uint32_t us)
{
    const uint32_t reads = g_call.slowest;
    const uint32_t units = reads < 2 ? 1 : 1 + (reads - 2) / 101;
    out.put("# ");
    local_time_now(out);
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
    out.hex(g_call.request, g_call.n);
    out.put('\n');
    request_pattern(out);
    out.put(" -> ");
    // Status 1: the device did not take frame byte K; otherwise the bytes it sent, as they came.
    if (result >= KESTRO_SEND_LENGTH1 && result <= KESTRO_SEND_DONE) {
        out.put("stall-request:");
        out.number(g_call.written_count + 1);
    } else {
        out.put("frame");
        out.hex(g_call.read, g_call.read_count);
    }
    for (unsigned i = 0; i < g_call.timing_length; ++i)
        out.put(g_call.timing[i]);
    out.put('\n');
    return out.length;
}

// The notices, each said once a process.
enum Notice { NO_FILE, NOT_A_RECORDING, CANNOT_APPEND, NOTICES };

void say_once(Notice notice, const char *path)
{
    static bool said[NOTICES];
    if (said[notice])
        return;
    said[notice] = true;
    char line[1200];
    Text text{line, 0, sizeof line - 1};
    text.put("Kestro: recorder: ");
    if (notice == NO_FILE) {
        text.put("KESTRO_RECORD names no file; the exchanges are not recorded");
    } else if (notice == NOT_A_RECORDING) {
        text.put(path);
        text.put(" is not a recording (its first line is not 'recording'); the exchanges are not recorded: "
                 "name a new file in KESTRO_RECORD");
    } else {
        char reason[200];
        record_reason(reason, sizeof reason);
        text.put("cannot append to ");
        text.put(path);
        if (reason[0] != '\0') {
            text.put(": ");
            text.put(reason);
        }
        text.put("; the exchanges are not recorded");
    }
    text.put('\n');
    line[text.length] = '\0';
    record_say(line, text.length);
}

bool same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

void copy_text(char *to, const char *from) // `to` as large as `from`'s own buffer
{
    while ((*to++ = *from++) != '\0')
        ;
}

// A file that is not there, is empty, or begins with the recording's first line.
bool is_recording_or_new(const char *path)
{
    static char head[4096];
    const unsigned length = record_read_head(path, head, sizeof head);
    return length == 0 || sim::is_recording(head, length);
}

// The entry is formatted after room for the recording's first line, which goes out with it, in
// the same write, where the file is new.
char g_text[HEAD_LENGTH + 8192];

void append(int32_t result, const uint8_t *buffer, uint32_t us)
{
    Text entry{g_text + HEAD_LENGTH, 0, sizeof g_text - HEAD_LENGTH};
    const unsigned length = format_entry(entry, result, buffer, us);
    // KESTRO_RECORD wins; without it, Kestro.device beside the recorder, where the simulator that
    // takes its place reads it: a technician sets nothing, and carries that file away.
    static char path[1024];
    const RecordName named = record_path(path, sizeof path);
    if (named == RECORD_UNFIT || (named == RECORD_UNSET && !record_beside(path, sizeof path))) {
        say_once(NO_FILE, "");
        return;
    }
    // Only a recording grows: entries added to a hand-written script would be shadowed by its rules.
    // A file this process has added to is one: its head is read again only for another path.
    static char added_to[sizeof path];
    if (!same_text(path, added_to) && !is_recording_or_new(path)) {
        say_once(NOT_A_RECORDING, path);
        return;
    }
    for (unsigned i = 0; i < HEAD_LENGTH; ++i)
        g_text[i] = RECORDING_HEAD[i];
    // One whole call an append, in one write before the call returns; a failure never changes the result.
    const bool written = record_append(path, g_text, HEAD_LENGTH, length);
    copy_text(added_to, written ? path : "");
    if (!written)
        say_once(CANNOT_APPEND, path);
}

} // namespace

uint8_t read_port(uint16_t port)
{
    first_access();
    const uint8_t value = port_in8(port);
    if (port == STATUS_PORT)
        status_read(value);
    else if (port == DATA_PORT && g_call.read_count < sizeof g_call.read)
        g_call.read[g_call.read_count++] = value;
    return value;
}

void write_port(uint16_t port, uint8_t value)
{
    first_access();
    port_out8(port, value);
    if (port == DATA_PORT && g_call.written_count < sizeof g_call.written)
        g_call.written[g_call.written_count++] = value;
}

extern "C" KESTRO_API int32_t KESTRO_CALL fm_kestro(uint8_t *buffer)
{
    // Field by field: a whole-struct copy may become a call to memset, an import.
    g_call.buffer = buffer;
    g_call.seen = false;
    g_call.n = g_call.written_count = g_call.read_count = 0;
    g_call.wait_reads = g_call.slowest = g_call.waits = 0;
    g_call.timing_length = 0;
    const uint64_t start = record_clock();
    const int32_t result = transfer(buffer);
    append(result, buffer, record_microseconds(start, record_clock()));
    return result;
}
