// entry.cpp - a seen call handed to the recorder's formatter, as the recorder hands it its own.
#include "entry.h"

#include "record_entry.h"

std::string entry_of(const SeenCall &seen)
{
    static record_entry::Call call; // some 5 KB: one, reused
    call.start();
    std::vector<uint8_t> buffer(1, uint8_t(seen.request.size()));
    buffer.insert(buffer.end(), seen.request.begin(), seen.request.end());
    call.take_request(buffer.data());
    for (uint8_t byte : seen.sent)
        call.wrote(byte);
    for (uint8_t byte : seen.received)
        call.got(byte);
    for (const sim::Wait &wait : seen.waits)
        call.wait_ended(wait.reads, !wait.timed_out);
    static char text[record_entry::ROOM];
    record_entry::Text out{text, 0, sizeof text};
    // Local time by the zone's rules as they are now, read once a kept call rather than every call.
    const std::tm *local = seen.ended == std::time_t(-1) ? nullptr : std::localtime(&seen.ended);
    const unsigned length = record_entry::format(call, out, seen.result, seen.buffer, seen.us, local);
    return std::string(text, length);
}
