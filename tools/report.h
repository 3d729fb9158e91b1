// report.h - what kestro prints of an exchange: the bytes each way, the outcome, what the library kept.
#ifndef KESTRO_REPORT_H
#define KESTRO_REPORT_H

#include "bus.h"

#include <cstdint>
#include <string>
#include <vector>

// The request frame as the library will send it: stamped commands grow by six (zeros for the
// stamp) and the length byte wraps as the library's does.
std::vector<uint8_t> expected_frame(const std::vector<uint8_t> &request);

// Where N and the six stamp bytes pass 255, the line that says the length wraps and what went out.
void print_length_wrap(const std::vector<uint8_t> &request);

// What the reply frame tells beyond its bytes, in the decoder's words: L1 differing from L2, a
// length over 120 (cut to 100), every byte FF.
std::vector<std::string> reply_notes(const std::vector<uint8_t> &reply);

// The bytes each way, the date stamp and the status reads, as the simulated bus saw them.
void print_trace(const sim::Bus &bus);

// The result, the buffer's head and, by the status, the bytes the library left in the buffer.
// `sent` is the request as the caller gave it; `received` the reply frame, empty where no bus was seen.
void print_outcome(int32_t result, const uint8_t *buffer, const std::vector<uint8_t> &sent,
                   const std::vector<uint8_t> &received, bool bus_seen);

// What the library left in the buffer after a failure besides its head: `count` bytes from index
// `from`, which hold `what`; known is false where the count needs the reply frame and no bus was
// seen; what is nullptr where nothing more was kept (and after result 0).
struct Kept {
    size_t from, count;
    const char *what;
    bool known;
};
Kept kept_of(const uint8_t *buffer, const std::vector<uint8_t> &sent, const std::vector<uint8_t> &received,
             bool bus_seen);

// The words for a result code, as the report says them.
const char *result_meaning(int32_t result);

#endif
