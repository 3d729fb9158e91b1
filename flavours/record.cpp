// record.cpp - the recording flavour: the product's exchange on the real ports, and each call
// appended to the file named by KESTRO_RECORD (or Kestro.device beside the library) as a device
// script that replays it. No C or C++ runtime: the entry is formatted into one buffer
// (record_entry.h), record_platform.h does the rest, so that the 32-bit recorder runs wherever the
// shipped Kestro.dll does (Windows 95, NT 4, a 486).
#include "clock.h"
#include "kestro.h"
#include "port_insn_gnu.h"
#include "port_link.h"
#include "record_entry.h"
#include "record_platform.h"
#include "recording.h"
#include "transfer.h"

namespace {

using record_entry::Text;
using record_entry::TIMEOUT_READS;

constexpr char RECORDING_HEAD[] = "recording  # each call replays the next entry, whatever it holds\n";
constexpr unsigned HEAD_LENGTH = sizeof RECORDING_HEAD - 1;

uint8_t *g_buffer;              // the caller's, during the call under way
bool g_seen;                    // the request has been taken: the stamp is in it by the first access
uint32_t g_wait_reads;          // status reads of the wait under way
record_entry::Call g_call;      // what crossed the ports during the call under way

void first_access()
{
    if (g_seen)
        return;
    g_seen = true;
    g_call.take_request(g_buffer);
}

// A wait ends on the first read after the ignored one that shows its bit, or with the time-out.
// The first N + 4 waits are for the write-ready bit (N + 3 bytes and the wait after the checksum).
void status_read(uint8_t value)
{
    ++g_wait_reads;
    // Until the first length byte is out, N is unknown, but the waits so far are write waits anyway.
    const unsigned n = g_call.written_count == 0 ? 0 : uint8_t(g_call.written[0] + 1);
    const uint8_t bit = g_call.waits < n + 4 ? STATUS_WRITE_READY : STATUS_READ_READY;
    const bool ready = g_wait_reads >= 2 && (value & bit);
    if (ready || g_wait_reads == TIMEOUT_READS) {
        g_call.wait_ended(g_wait_reads, ready);
        g_wait_reads = 0;
    }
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
char g_text[HEAD_LENGTH + record_entry::ROOM];

void append(int32_t result, const uint8_t *buffer, uint32_t us)
{
    Text entry{g_text + HEAD_LENGTH, 0, sizeof g_text - HEAD_LENGTH};
    std::tm local;
    const unsigned length = record_entry::format(g_call, entry, result, buffer, us, local_now(&local) ? &local : nullptr);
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
    else if (port == DATA_PORT)
        g_call.got(value);
    return value;
}

void write_port(uint16_t port, uint8_t value)
{
    first_access();
    port_out8(port, value);
    if (port == DATA_PORT)
        g_call.wrote(value);
}

extern "C" KESTRO_API int32_t KESTRO_CALL fm_kestro(uint8_t *buffer)
{
    g_buffer = buffer;
    g_seen = false;
    g_wait_reads = 0;
    g_call.start();
    const uint64_t start = record_clock();
    const int32_t result = transfer(buffer);
    append(result, buffer, record_microseconds(start, record_clock()));
    return result;
}
