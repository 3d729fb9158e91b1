// record_entry.h - a call's recording entry, the one formatter of the recorder library and of kestro
// (which keeps the failing calls' entries itself): plain buffers, no C or C++ runtime.
#ifndef KESTRO_RECORD_ENTRY_H
#define KESTRO_RECORD_ENTRY_H

#include <cstdint>
#include <ctime>

namespace record_entry {

constexpr uint32_t TIMEOUT_READS = 5152; // 1 ignored read + 51 bursts of 101
constexpr unsigned ROOM = 8192;          // an entry's buffer: what does not fit is cut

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
    void number(uint32_t value, unsigned digits = 1); // decimal, at least `digits` of them
    void byte(uint8_t value);                         // two hex digits
    void hex(const uint8_t *bytes, unsigned count);   // " 41 05": a blank before each byte
};

// What crossed the ports during one call, as the entry tells it.
struct Call {
    uint8_t request[256];      // as it went out, the stamp in it
    unsigned n;
    uint8_t written[260];      // data bytes to the device: L, L, 255 bytes, the checksum
    unsigned written_count;
    uint8_t read[128];         // data bytes from it: L1, L2, 100 kept bytes, the checksum
    unsigned read_count;
    uint32_t slowest;          // status reads of the slowest wait
    unsigned waits;            // waits that have ended
    char timing[4096];         // " waits W:R ...": each wait longer than the quick answer
    unsigned timing_length;

    void start(); // a new call: nothing crossed yet
    void take_request(const uint8_t *buffer); // the buffer at the call's first port access
    void wrote(uint8_t value)
    {
        if (written_count < sizeof written)
            written[written_count++] = value;
    }
    void got(uint8_t value)
    {
        if (read_count < sizeof read)
            read[read_count++] = value;
    }
    // The next wait has ended after `reads` status reads, with its bit (ready) or by the time-out.
    void wait_ended(uint32_t reads, bool ready);
};

// The call's entry: three comment lines, then the rule that replays it. `buffer` holds at least
// three bytes after the call; `local` is the time it ended, nullptr where there is no clock.
unsigned format(const Call &call, Text &out, int32_t result, const uint8_t *buffer, uint32_t us, const std::tm *local);

} // namespace record_entry

#endif
