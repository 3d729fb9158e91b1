// replay_property.cpp - a seeded random series of calls, recorded through the recorder library
// with a scripted device behind the trapping bus, then replayed through the simulator library on
// another day: every call must give the result its answer gives, and the same result and buffer
// (stamp bytes aside) both times. Each call's entry, as kestro writes it for --failed-record from
// what it saw on the bus, must be the recorder's, byte for byte.
//   replay_property RECORDER SIMULATOR FOLDER      KESTRO_SEED replays a seed; KESTRO_REPLAY_CALLS
#include "bus.h"
#include "entry.h"
#include "loader.h"
#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include "fake_clock.h"
#endif

namespace {

constexpr time_t RECORDED_AT = 1797252510; // 2026-12-14 12:48:30 UTC
constexpr time_t REPLAYED_AT = 1941009300; // 2031-07-04 09:15:00 UTC: every stamp byte but one differs

struct Call {
    std::vector<uint8_t> start; // N, then the request
    std::vector<uint32_t> reads; // status reads between data accesses, as recorded
    std::string answer;         // what the device behind the bus does
    int expected = -1;          // the result that answer gives, where it follows from it alone
    int32_t result = -1;
    std::vector<uint8_t> after;
};

// The result an answer gives a request of N bytes as sent; -1 for a frame of random bytes. Faults
// answer with the echo, or alter it: M reply bytes, and 1 (a NAK) for the empty request.
int result_of(const std::string &answer, unsigned n)
{
    const unsigned m = n == 0 ? 1 : n < 120 ? n : 120;
    const auto number = [&](const char *prefix) {
        return answer.compare(0, std::strlen(prefix), prefix) == 0 ? std::atoi(answer.c_str() + std::strlen(prefix)) : -1;
    };
    if (const int k = number("stall-request:"); k > 0)
        return k <= 2 ? k : k <= int(n) + 2 ? 3 : k == int(n) + 3 ? 4 : 5;
    if (const int k = number("stall-reply:"); k > 0)
        return k <= 2 ? 6 : k <= int(m) + 2 ? 7 : k == int(m) + 3 ? 8 : 0;
    if (answer == "silent" || answer == "slow:5152")
        return 1;
    if (answer == "absent" || answer == "bad-checksum")
        return 8;
    if (answer.find(" waits") != std::string::npos) // a timed-out wait decides the result, or the frame does
        return answer.find("timeout") == std::string::npos && answer.compare(0, 5, "echo ") == 0 ? 0 : -1;
    if (answer == "frame")
        return 6;
    return answer.compare(0, 6, "frame ") == 0 ? -1 : 0;
}

uint64_t env_or(const char *name, uint64_t fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string out;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, " %02X", b);
        out += digits;
    }
    return out;
}

size_t stamp_place(uint8_t code)
{
    return code == 0x72 ? 2 : code == 0x22 || code == 0x70 || code == 0x71 ? 3 : 0;
}

// Plain and dated requests of every short length, N = 0 too; each with an answer of every kind,
// faults at every place of the request and reply frames.
Call random_call(std::mt19937_64 &rng)
{
    auto below = [&](unsigned n) { return unsigned(rng() % n); };
    static const uint8_t dated[] = {0x22, 0x70, 0x71, 0x72};
    Call call;
    const unsigned n = below(10) == 0 ? 0 : 1 + below(below(4) == 0 ? 40 : 6);
    call.start.push_back(uint8_t(n));
    call.start.push_back(below(100) < 40 ? dated[below(4)] : uint8_t(rng()));
    for (unsigned i = 1; i < n; ++i)
        call.start.push_back(uint8_t(rng()));
    const unsigned sent = uint8_t(n + (stamp_place(call.start[1]) ? 6 : 0)); // N as it goes out
    auto bytes = [&](unsigned count) {
        std::string out;
        for (unsigned i = 0; i < count; ++i)
            out += hex({uint8_t(rng())});
        return out;
    };
    static const unsigned slow[] = {1, 3, 101, 102, 5151, 5152};
    // Recorded timing: up to three waits anywhere in the exchange, slow by any amount, or timed out last.
    auto waits = [&] {
        std::string out = " waits";
        unsigned w = 0;
        const unsigned last = sent + 4 + (sent < 120 ? sent + 3 : 123);
        for (unsigned i = 1 + below(3); i != 0 && w < last; --i) {
            w += 1 + below(last - w);
            // Short ones anywhere, long ones at a burst's edges (101 reads a burst) and near the end.
            static const unsigned long_reads[] = {101, 102, 103, 203, 5151, 5152};
            const unsigned r = below(8) == 0 ? 0 : below(4) ? 3 + below(20) : long_reads[below(6)];
            out += " " + std::to_string(w) + ":" + (r == 0 ? std::string("timeout") : std::to_string(r));
            if (r == 0) // the host gives the call up there: a wait after it would never act
                break;
        }
        return out;
    };
    switch (below(16)) {
    case 0: call.answer = "echo"; break;
    case 1: call.answer = "reply" + (below(3) == 0 ? " l1=" + bytes(1).substr(1) : "") + bytes(1 + below(20)); break;
    case 2: call.answer = "frame" + bytes(below(12)); break;
    case 3: call.answer = below(2) ? "silent" : "absent"; break;
    case 4: call.answer = "stall-request:" + std::to_string(1 + below(sent + 4)); break;
    case 5: call.answer = "stall-reply:" + std::to_string(1 + below(sent < 120 ? sent + 3 : 123)); break;
    case 6: call.answer = "bad-checksum"; break;
    case 7: call.answer = "long-reply:" + std::to_string(120 + below(136)); break;
    case 8: call.answer = "length-mismatch"; break;
    case 9: call.answer = "slow:" + std::to_string(slow[below(6)]); break;
    // The edges where an exchange ends with no data access after its last wait.
    case 10: call.answer = "stall-request:" + std::to_string(sent + 4); break; // the wait after the frame
    case 11: call.answer = "stall-reply:1"; break; // that wait and the first reply wait, back to back
    case 14: call.answer = "echo" + waits(); break;
    case 15: call.answer = "frame" + bytes(below(12)) + waits(); break;
    case 12: call.answer = "frame"; break;         // no reply at all
    default: call.answer = "stall-request:1"; break;
    }
    return call;
}

void set_clock(time_t at)
{
#ifdef _WIN32
    (void)at; // the DLLs read Windows' own clock: both runs stamp today, and the mask below allows for that
#else
    fix_clock(at, "UTC0");
#endif
}

// The six stamp bytes of a dated request, as a call at that time writes them; empty where the
// time is Windows' own, and any stamp is taken.
std::vector<uint8_t> stamp_at(time_t at)
{
#ifdef _WIN32
    (void)at;
    return {};
#else
    std::tm utc{};
    gmtime_r(&at, &utc);
    const unsigned year = unsigned(utc.tm_year + 1900);
    return {uint8_t(utc.tm_min), uint8_t(utc.tm_hour), uint8_t(utc.tm_mday), uint8_t(utc.tm_mon + 1),
            uint8_t(year & 0xFF), uint8_t(year >> 8)};
#endif
}

bool is_stamp(const std::vector<uint8_t> &stamp, size_t at, uint8_t value)
{
    return stamp.empty() || stamp[at] == value;
}

std::vector<uint8_t> run(fm_kestro_fn fm_kestro, const Call &call, int32_t &result)
{
    std::vector<uint8_t> buffer(KESTRO_BUFFER_SIZE, 0);
    std::memcpy(buffer.data(), call.start.data(), call.start.size());
    result = fm_kestro(buffer.data());
    return buffer;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: replay_property RECORDER SIMULATOR FOLDER\n");
        return 64;
    }
    const uint64_t seed = env_or("KESTRO_SEED", std::random_device{}());
    const uint64_t count = env_or("KESTRO_REPLAY_CALLS", 80);
    std::printf("replay property: seed %llu, %llu calls (replay with KESTRO_SEED=%llu)\n", (unsigned long long)seed,
                (unsigned long long)count, (unsigned long long)seed);
    std::mt19937_64 rng(seed);
    std::vector<Call> calls;
    // Every kind of answer once, whatever the seed: quick, slow on each side of the recorder's
    // threshold and of the time-out, stalled, cut short, silent, absent, long, bad.
    for (const char *answer : {"echo", "slow:2", "slow:3", "slow:5151", "slow:5152", "stall-request:1",
                               "stall-request:6", "stall-reply:1", "stall-reply:3", "frame 01 01 41", "frame",
                               "silent", "absent", "long-reply:130", "bad-checksum", "length-mismatch"})
        calls.push_back({{2, 0x41, 0x05}, {}, answer, -1, -1, {}});
    calls.push_back({{1, 0x72}, {}, "stall-request:5", -1, -1, {}}); // a dated request cut short inside its stamp
    std::string text = "recording\n";
    for (uint64_t i = 0; i < count; ++i)
        calls.push_back(random_call(rng));
    for (Call &call : calls) {
        text += "* -> " + call.answer + "\n";
        call.expected = result_of(call.answer, uint8_t(call.start[0] + (stamp_place(call.start[1]) ? 6 : 0)));
    }
    sim::Script script;
    std::string error;
    if (!sim::parse_script(text, "series", script, error)) {
        std::fprintf(stderr, "FAILED: the series is no script: %s\n", error.c_str());
        return 1;
    }
    const std::string recording = std::string(argv[3]) + "/replay-" + std::to_string(seed) + ".device";
    std::remove(recording.c_str());

    // 1. At the customer's: the recorder on the ports, the scripted device behind them.
    set_environment("KESTRO_RECORD", recording);
    set_clock(RECORDED_AT);
    const std::vector<uint8_t> recorded_stamp = stamp_at(RECORDED_AT);
    const fm_kestro_fn recorder = load_kestro(argv[1], error);
    if (recorder == nullptr) {
        std::fprintf(stderr, "FAILED: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    unsigned failures = 0;
    {
        sim::Device device(script);
        // As kestro does: the request taken at the call's first port access, the stamp in it.
        const uint8_t *first = nullptr;
        std::vector<uint8_t> request;
        device.on_wait = [&](unsigned) {
            if (first != nullptr)
                request = request_in(first);
            first = nullptr;
        };
        std::size_t entries_from = 0; // the recording's size before the call
        for (size_t k = 0; k < calls.size(); ++k) {
            Call &call = calls[k];
            sim::Bus bus(device); // one a call: its status runs are the call's waits
            std::vector<uint8_t> buffer(KESTRO_BUFFER_SIZE, 0);
            std::memcpy(buffer.data(), call.start.data(), call.start.size());
            first = buffer.data();
            call.result = recorder(buffer.data());
            call.after = buffer;
            call.reads = bus.status_runs();
            SeenCall seen;
            seen.known = true;
            seen.request = request;
            seen.sent = bus.written();
            seen.received = bus.read();
            seen.waits = device.take_waits();
            seen.result = call.result;
            std::memcpy(seen.buffer, buffer.data(), 3);
            note_end_time(seen);
            std::string text;
            if (!sim::read_head(recording, sim::LARGEST_SCRIPT, text) || text.size() < entries_from) {
                std::printf("FAILED: the recording cannot be read after call %zu\n", k + 1);
                return 1;
            }
            std::string entry = text.substr(entries_from);
            entries_from = text.size();
            if (k == 0)
                entry.erase(0, entry.find('\n') + 1); // the recording's first line
            // The call's length as the recorder measured it: "# DATE TIME, 0.245 ms: ..."
            const std::size_t comma = entry.find(", "), dot = entry.find('.', comma);
            if (comma == std::string::npos || dot == std::string::npos) {
                std::printf("FAILED: call %zu's entry has no length: %s\n", k + 1, entry.c_str());
                return 1;
            }
            seen.us = uint32_t(std::strtoul(entry.c_str() + comma + 2, nullptr, 10) * 1000 +
                               std::strtoul(entry.c_str() + dot + 1, nullptr, 10));
            std::string mine = entry_of(seen);
#ifdef _WIN32
            mine.replace(2, 19, entry, 2, 19); // the recorder reads Windows' own clock, which runs on
#endif
            if (mine != entry && ++failures <= 5)
                std::printf("FAILED: seed %llu, call %zu: request%s, device %s: kestro's entry is not the "
                            "recorder's\n  recorder:\n%s  kestro:\n%s",
                            (unsigned long long)seed, k + 1, hex(call.start).c_str(), call.answer.c_str(),
                            entry.c_str(), mine.c_str());
        }
    }

    // 2. At the desk, another day: the simulator fed the recording.
    set_environment("KESTRO_DEVICE", recording);
    set_clock(REPLAYED_AT);
    const std::vector<uint8_t> replayed_stamp = stamp_at(REPLAYED_AT);
    const fm_kestro_fn simulator = load_kestro(argv[2], error);
    if (simulator == nullptr) {
        std::fprintf(stderr, "FAILED: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    std::map<int, unsigned> results;
    for (size_t k = 0; k < calls.size() && failures < 5; ++k) {
        const Call &call = calls[k];
        if (call.expected >= 0 && call.result != call.expected) { // the device kept in step with the host
            ++failures;
            std::printf("FAILED: seed %llu, call %zu: request%s, device %s: recorded result %d, not %d\n",
                        (unsigned long long)seed, k + 1, hex(call.start).c_str(), call.answer.c_str(),
                        int(call.result), call.expected);
        }
        int32_t result;
        const std::vector<uint8_t> after = run(simulator, call, result);
        // A dated request's stamp bytes that a call leaves in the buffer carry each run's own time.
        const size_t at = stamp_place(call.start[1]);
        bool same = result == call.result;
        for (size_t i = 0; i < after.size() && same; ++i)
            same = after[i] == call.after[i] || (at != 0 && i >= at && i < at + 6 &&
                                                 is_stamp(recorded_stamp, i - at, call.after[i]) &&
                                                 is_stamp(replayed_stamp, i - at, after[i]));
        if (!same) {
            ++failures;
            std::printf("FAILED: seed %llu, call %zu: request%s, device %s\n  recorded: result %d, buffer%s\n"
                        "  replayed: result %d, buffer%s\n",
                        (unsigned long long)seed, k + 1, hex(call.start).c_str(), call.answer.c_str(), int(call.result),
                        hex({call.after.begin(), call.after.begin() + 16}).c_str(), int(result),
                        hex({after.begin(), after.begin() + 16}).c_str());
        }
        ++results[call.result];
    }
    // 3. The recording itself behind the bus, on the ports through the recorder again: every wait of
    // every call must take exactly the status reads it took at the customer's. The device's code is
    // the same on every platform: under Wine, where each trapped read costs several times more, the
    // native runs hold this for it.
#ifdef _WIN32
    const bool replay_timing = false;
#else
    const bool replay_timing = true;
#endif
    sim::Script recorded;
    if (!sim::load_script(recording, recorded, error)) {
        std::printf("FAILED: the recording does not read back: %s\n", error.c_str());
        return 1;
    }
    const std::string again = recording + ".again";
    set_environment("KESTRO_RECORD", again);
    if (replay_timing) {
        sim::Device device(recorded);
        for (size_t k = 0; k < calls.size() && failures < 5; ++k) {
            sim::Bus bus(device);
            int32_t result;
            run(recorder, calls[k], result);
            if (bus.status_runs() != calls[k].reads) {
                ++failures;
                std::string was, now;
                for (uint32_t r : calls[k].reads)
                    was += " " + std::to_string(r);
                for (uint32_t r : bus.status_runs())
                    now += " " + std::to_string(r);
                std::printf("FAILED: seed %llu, call %zu: device %s: status reads between data accesses\n"
                            "  recorded:%s\n  replayed:%s\n",
                            (unsigned long long)seed, k + 1, calls[k].answer.c_str(), was.c_str(), now.c_str());
            }
        }
    }
    std::remove(again.c_str());

    std::printf("results:");
    for (const auto &r : results)
        std::printf(" %d:%u", r.first, r.second);
    std::printf("\n");
    if (failures != 0) {
        std::printf("the recording is kept in %s\n", recording.c_str());
        return 1;
    }
    std::remove(recording.c_str());
    std::printf("ok: every call replayed with the recorded result and buffer, and every wait with its status reads;"
                " kestro's entry of each is the recorder's\n");
    return 0;
}
