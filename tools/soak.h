// soak.h - what kestro keeps of a run of calls: each call's record (and its JSON line), and the
// summary: results with count and share, a histogram of the waits, the slowest, calls per second.
#ifndef KESTRO_SOAK_H
#define KESTRO_SOAK_H

#include "device.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CallRecord {
    unsigned long call = 0;               // 1-based
    int32_t result = -1;
    std::vector<uint8_t> buffer;          // the whole buffer after the call
    std::vector<uint8_t> request;         // the request as the caller gave it (command code first)
    std::vector<uint8_t> sent, received;  // both frames as the bus saw them; empty without a bus
    bool bus_seen = false;
    std::vector<sim::Wait> waits;         // each wait as the device saw it; empty without a bus
    std::string answered;                 // the rule, recording entry or scenario that answered
    double start_s = 0, duration_ms = 0;  // from the run's start
};

// The wait's place in its exchange, in the decoder's words: "send the command", "receive L2".
std::string wait_place(const CallRecord &call, std::size_t wait);

// One JSON object on one line.
std::string call_json(const CallRecord &call);

class Soak {
public:
    void add(const CallRecord &call);
    unsigned long calls() const { return calls_; }
    // 0 where every call gave 0, else the first failing call's result.
    int exit_status() const { return first_failure_ == 0 ? 0 : first_failure_result_; }
    // The text summary, in the report's labelled rows; `seconds` the run's length.
    void print(std::FILE *out, double seconds, bool interrupted) const;
    std::string json(double seconds, bool interrupted) const;
    // One line for a progress display: calls done (of how many), results so far, the slowest wait.
    std::string progress(long total) const;

    // Logarithmic buckets of status reads: 2 (the quick answer), 3-4, 5-8, ... 4097-5152; then time-outs.
    static constexpr int BUCKETS = 13;

private:
    unsigned long calls_ = 0, counts_[9] = {}, others_ = 0;
    unsigned long first_failure_ = 0;
    int first_failure_result_ = 0;
    unsigned long buckets_[BUCKETS] = {}, timeouts_ = 0, waits_ = 0;
    unsigned slowest_reads_ = 0;
    bool slowest_timed_out_ = false;
    unsigned long slowest_call_ = 0;
    std::string slowest_place_;
};

#endif
