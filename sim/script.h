// script.h - device scripts: a small line-based text that tells the simulated device how to answer.
//
//   # a comment
//   41 05            -> reply 41 05          the device frames the payload; L1 = L2
//   70 05 ?? *       -> reply 01, stall-request:5   ?? is any one byte, * any rest; answers in turn
//   72 ?? ?? ?? ?? ?? ??  -> frame 06 06 72 00 00 00 00 00 00 7E    the exact bytes sent back
//   default          -> echo
//
// Rules are tried in order against the request (command code first) as the device received it;
// 'none' is the empty request (N = 0).
// A rule that has given each of its answers steps aside for a later rule that matches; where none
// is left, the last rule that matched repeats its last answer. Requests that match no rule get the
// default's answers, echo when there is none. An answer is echo, reply [l1=HH] BYTES, frame BYTES,
// or a fault: silent, absent, stall-request:K, stall-reply:K, bad-checksum, long-reply:L2,
// length-mismatch, slow:K (the faults answer with the echo, as the named scenarios do).
// An answer may not act before the bytes that tell its rule's request apart have arrived (silent,
// absent and slow act from the first wait, stall-request:K at frame byte K): such a rule is refused.
// A script whose first line is 'recording', as the recorder writes it, answers call k with rule k
// instead, while the request agrees with it.
#ifndef KESTRO_SIM_SCRIPT_H
#define KESTRO_SIM_SCRIPT_H

#include "device.h"

#include <string>
#include <vector>

namespace sim {

constexpr std::size_t LARGEST_SCRIPT = 1 << 20; // a recording of thousands of calls fits

// The whole text, or nothing: false with "NAME:LINE:COLUMN: expected ..., found ..." in error.
bool parse_script(const std::string &text, const std::string &name, Script &out, std::string &error);
// The same for a file; error also when it cannot be read, with the system's reason.
bool load_script(const std::string &path, Script &out, std::string &error);

// Up to `limit` bytes from the start of a file; false with errno set when it cannot be read.
bool read_head(const std::string &path, std::size_t limit, std::string &text);

// The keyword a mistyped word is within two slips of, or "" where none is ("defualt": "default").
std::string nearest_keyword(const std::string &word, const std::vector<std::string> &keywords);

} // namespace sim

#endif
