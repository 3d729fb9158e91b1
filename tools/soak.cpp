// soak.cpp - each call of a run as a record and a JSON line, and the run's summary.
#include "soak.h"

#include "kestro.h"
#include "report.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

std::string hex(const uint8_t *bytes, std::size_t count)
{
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        // Four characters are just enough for a separating space, two digits and the terminating
        // null. The first byte goes without the space, so the text has none at either end, and no
        // bytes give an empty string.
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += digits;
    }
    return out;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// Bucket b holds 2 for b = 0, else 2^b + 1 to 2^(b+1); the last ends at the time-out's 5152.
int bucket_of(unsigned reads)
{
    int b = 0;
    // Five reads pass 2 and 4 but not 8, so b stops at 2, the bucket for 5 to 8. The bound on b
    // puts every larger count in the last bucket, which keeps the index inside the array that
    // add() counts in.
    while (b + 1 < Soak::BUCKETS && reads > (2u << b))
        ++b;
    return b;
}

std::string bucket_name(int b)
{
    if (b == 0)
        return "2";
    // These limits must match the loop in bucket_of: b = 2 gives 5-8. The last bucket is named up
    // to the host's limit instead of the next power of two.
    const unsigned last = b + 1 == Soak::BUCKETS ? sim::HOST_GIVES_UP : 2u << b;
    return std::to_string((1u << b) + 1) + "-" + std::to_string(last);
}

std::string share(unsigned long part, unsigned long whole)
{
    // A whole of zero gives 0.0 % instead of a division by zero.
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
    return text;
}

} // namespace

// Turns a wait's number, counted from 1, into its step of the exchange. With N = 4 and a reply of
// 3 bytes, waits 4 to 6 are request bytes 1 to 3, 7 the checksum, 8 the wait after it, 9 and 10
// the lengths, 11 to 13 reply bytes 0 to 2, and 14 the reply's checksum. The tests run in
// ascending order, each relying on those before it.
std::string wait_place(const CallRecord &call, std::size_t wait)
{
    // The request frame's N as it went out, and the reply bytes the host reads (cut to 100 past 120).
    const std::size_t n = call.sent.size() >= 2 ? call.sent[0] + 1u : call.request.size();
    const std::size_t declared = call.received.size() >= 2 ? call.received[1] + 1u : 0;
    const std::size_t m = declared > 120 ? 100 : declared;
    if (wait <= 2)
        return "send L";
    if (wait == 3)
        return "send the command";
    if (wait < n + 3)
        return "send byte " + std::to_string(wait - 3);
    if (wait == n + 3)
        return "send the checksum";
    if (wait == n + 4)
        return "after the checksum";
    if (wait == n + 5)
        return "receive L1";
    if (wait == n + 6)
        return "receive L2";
    // Until both length bytes are in, m is 0 and would make this wait the checksum's; the size
    // test names it a reply byte instead.
    if (wait < n + 7 + m || call.received.size() < 2)
        return "receive reply byte " + std::to_string(wait - n - 7);
    return "receive the checksum";
}

std::string call_json(const CallRecord &c)
{
    using nlohmann::json;
    const uint8_t *b = c.buffer.data();
    json out = {{"call", c.call}, {"result", c.result}};
    // The request bytes that went out, the stamp included, where the bus saw them (a frame cut
    // short by a time-out, only those that went); else the request as the caller gave it.
    if (c.bus_seen) {
        const std::size_t n = c.sent.size() >= 2 ? c.sent[0] + 1u : 0;
        // The cap at N leaves the frame's checksum out: with N = 3, a whole frame of 6 bytes has 4
        // after the lengths, and 3 are taken.
        const std::size_t went = c.sent.size() > 2 ? std::min(c.sent.size() - 2, n) : 0;
        // The pointer moves past the length bytes only when something follows them, so it never
        // leaves an empty frame.
        out["request"] = hex(c.sent.data() + (went != 0 ? 2 : 0), went);
    } else {
        out["request"] = hex(c.request);
    }
    // Null means that no bus was watched; an empty string means that one was and no byte crossed
    // it.
    out["request_frame"] = c.bus_seen ? json(hex(c.sent)) : json(nullptr);
    out["reply_frame"] = c.bus_seen ? json(hex(c.received)) : json(nullptr);
    out["status"] = c.result == KESTRO_OK ? json(nullptr) : json(b[1]);
    // Only a receive time-out has a phase in buffer[2]; after the other failures that index
    // belongs to the kept bytes.
    out["phase"] = c.result != KESTRO_OK && b[1] == KESTRO_STATUS_RECV_TIMEOUT ? json(b[2]) : json(nullptr);
    if (c.result == KESTRO_OK) {
        out["kept"] = hex(b + 2, b[0]);
    } else {
        // Pass the caller's request, not the frame: kept_of adds the stamp's six bytes itself and
        // reads the command code at index 0, so the request must not be empty.
        const Kept kept = kept_of(b, c.request, c.received, c.bus_seen);
        // Null says the count is unknown, an empty string that nothing more was kept.
        out["kept"] = !kept.known ? json(nullptr) : json(kept.what == nullptr ? "" : hex(b + kept.from, kept.count));
    }
    json waits = json::array(), timed_out = nullptr;
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
        waits.push_back(c.waits[i].reads);
        // Numbered from 1, as wait_place counts; if several waits timed out, the last one stands.
        if (c.waits[i].timed_out)
            timed_out = i + 1;
    }
    out["waits"] = c.bus_seen ? waits : json(nullptr);
    out["timed_out_wait"] = timed_out;
    out["answered"] = c.answered;
    out["start_s"] = c.start_s;
    out["duration_ms"] = c.duration_ms;
    return out.dump();
}

void Soak::add(const CallRecord &c)
{
    ++calls_;
    if (c.result >= 0 && c.result <= 8)
        ++counts_[c.result];
    else
        ++others_;
    // Zero stands for no failure yet, so calls must be numbered from 1. Results outside 0 to 8
    // count as failures too.
    if (c.result != KESTRO_OK && first_failure_ == 0) {
        first_failure_ = c.call;
        first_failure_result_ = c.result;
    }
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
        const sim::Wait &w = c.waits[i];
        ++waits_;
        // Time-outs stay out of the buckets, so the buckets and the time-outs together add up to
        // waits_.
        if (w.timed_out)
            ++timeouts_;
        else
            ++buckets_[bucket_of(w.reads)];
        // On equal reads the earlier wait stays, except that the first time-out displaces a wait
        // that ended normally with as many reads.
        if (w.reads > slowest_reads_ || (w.timed_out && !slowest_timed_out_)) {
            slowest_reads_ = w.reads;
            slowest_timed_out_ = w.timed_out;
            slowest_call_ = c.call;
            slowest_place_ = wait_place(c, i + 1);
        }
    }
}

void Soak::print(std::FILE *out, double seconds, bool interrupted) const
{
    std::fprintf(out, "%-9s %lu in %.2f s: %.1f calls a second%s\n", "calls", calls_, seconds,
                 seconds > 0 ? double(calls_) / seconds : 0.0, interrupted ? ", then interrupted" : "");
    // The label heads only the first row printed, whichever result that is; later rows leave the
    // column blank.
    const char *label = "results";
    for (int r = 0; r <= 8; ++r) {
        if (counts_[r] == 0)
            continue;
        std::fprintf(out, "%-9s %d: %lu (%s) %s\n", label, r, counts_[r], share(counts_[r], calls_).c_str(),
                     result_meaning(r));
        label = "";
    }
    if (others_ != 0)
        std::fprintf(out, "%-9s %lu (%s) not a result code\n", label, others_, share(others_, calls_).c_str());
    if (first_failure_ != 0)
        std::fprintf(out, "%-9s call %lu gave result %d, the exit status\n", "first", first_failure_,
                     first_failure_result_);
    if (calls_ == 0) // nothing was called: no wait to say anything of
        return;
    if (waits_ == 0) {
        std::fprintf(out, "%-9s none seen (no bus: the real ports, or a library with a device of its own)\n", "waits");
        return;
    }
    std::fprintf(out, "%-9s %lu, by status reads:\n", "waits", waits_);
    // Shares are of all waits, time-outs included, so these rows and the time-out row make up the
    // whole.
    for (int b = 0; b < BUCKETS; ++b)
        if (buckets_[b] != 0)
            std::fprintf(out, "%-9s %10s %10lu  %s\n", "", bucket_name(b).c_str(), buckets_[b],
                         share(buckets_[b], waits_).c_str());
    if (timeouts_ != 0)
        std::fprintf(out, "%-9s %10s %10lu  %s\n", "", "time-out", timeouts_, share(timeouts_, waits_).c_str());
    std::fprintf(out, "%-9s %u status reads%s: call %lu, %s\n", "slowest", slowest_reads_,
                 slowest_timed_out_ ? ", a time-out" : "", slowest_call_, slowest_place_.c_str());
}

std::string Soak::json(double seconds, bool interrupted) const
{
    using nlohmann::json;
    // Made objects at once, so a run without calls writes {} for both and not null.
    json results = json::object(), waits = json::object();
    for (int r = 0; r <= 8; ++r)
        if (counts_[r] != 0)
            results[std::to_string(r)] = counts_[r];
    for (int b = 0; b < BUCKETS; ++b)
        if (buckets_[b] != 0)
            waits[bucket_name(b)] = buckets_[b];
    if (timeouts_ != 0)
        waits["time-out"] = timeouts_;
    json summary = {{"calls", calls_},
                    {"seconds", seconds},
                    {"calls_per_second", seconds > 0 ? double(calls_) / seconds : 0.0},
                    {"results", results},
                    {"waits", waits},
                    {"interrupted", interrupted}};
    summary["first_failure"] =
        first_failure_ == 0 ? json(nullptr) : json{{"call", first_failure_}, {"result", first_failure_result_}};
    summary["slowest"] = waits_ == 0 ? json(nullptr)
                                     : json{{"reads", slowest_reads_},
                                            {"timed_out", slowest_timed_out_},
                                            {"call", slowest_call_},
                                            {"place", slowest_place_}};
    // The outer "summary" key tells this line from those of call_json, which have "call" at the
    // top level.
    return json{{"summary", summary}}.dump();
}

std::string Soak::progress(long total) const
{
    // A total of zero or less leaves out the "of" part. A full line reads: calls 12 of 100,
    // results 0:11 7:1, slowest wait 40 reads.
    std::string line = "calls " + std::to_string(calls_) + (total > 0 ? " of " + std::to_string(total) : "");
    line += ", results";
    for (int r = 0; r <= 8; ++r)
        if (counts_[r] != 0)
            line += " " + std::to_string(r) + ":" + std::to_string(counts_[r]);
    if (waits_ != 0)
        line += ", slowest wait " + std::to_string(slowest_reads_) + " reads";
    return line;
}
