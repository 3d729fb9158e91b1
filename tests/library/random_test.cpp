// random_test.cpp - seeded random devices and requests; every call must keep every rule.
#include "harness.h"

#include "invariants.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

namespace {

// Draws come straight from the 64-bit Mersenne Twister by modulo, without a standard distribution,
// so a seed gives the same numbers with every standard library. Adding, dropping or reordering a
// draw changes every later case of a seed.
class Rng {
public:
    explicit Rng(uint64_t seed) : gen_(seed) {}
    // n must not be 0, since it is the divisor.
    unsigned below(unsigned n) { return unsigned(gen_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint8_t byte() { return uint8_t(gen_()); }

private:
    std::mt19937_64 gen_;
};

// An empty variable counts as unset. Base 0 accepts decimal, 0x hexadecimal and leading-zero
// octal; text that is no number gives 0, not the fallback.
uint64_t env_or(const char *name, uint64_t fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

std::vector<uint8_t> random_start(Rng &rng)
{
    // Half the requests have N below 8, three in ten below 64, and the rest reach up to 255.
    const unsigned n = rng.chance(50) ? rng.below(8) : rng.chance(60) ? rng.below(64) : rng.below(256);
    static const uint8_t stamped[] = {0x22, 0x70, 0x71, 0x72};
    // N, the command, then N - 1 more bytes. N = 0 still gets a command byte, so it is as long as
    // N = 1.
    std::vector<uint8_t> start{uint8_t(n), rng.chance(40) ? stamped[rng.below(4)] : rng.byte()};
    for (unsigned i = 1; i < n; ++i)
        start.push_back(rng.byte());
    return start;
}

// A device that may be slow, noisy, stalled, absent, or answer with any reply frame at all.
sim::Scenario random_device(Rng &rng, unsigned request_frame)
{
    sim::Scenario s;
    // Time-outs cost some 5,000 trapped reads each: keep them to a few in a hundred.
    s.ready_after = rng.chance(70) ? 0 : rng.chance(65) ? rng.below(4) : rng.chance(95) ? rng.below(300) : 5152;
    s.noise = rng.chance(50) ? 0 : rng.byte();
    if (rng.chance(1))
        s.line = sim::Scenario::Line::Silent;
    else if (rng.chance(2))
        s.line = sim::Scenario::Line::Absent;
    // Stalls anywhere, but often at the frame's edges, where each has a result code of its own.
    const unsigned request_edges[] = {1, 2, 3, request_frame, request_frame + 1};
    // Positions count from 1, and the last one drawn lies one past the longest frame this request
    // can make.
    if (rng.chance(5))
        s.stall_request = rng.chance(50) ? request_edges[rng.below(5)] : 1 + rng.below(request_frame + 1);
    if (rng.chance(50)) {
        const uint8_t l2 = rng.chance(70) ? uint8_t(rng.below(120)) : rng.byte();
        // One time in five the second length byte is drawn apart from the first, which nearly
        // always makes the two disagree.
        const uint8_t l1 = rng.chance(80) ? l2 : rng.byte();
        const size_t m = kept_reply_bytes(l2);
        s.script = {l1, l2};
        for (unsigned i = 0; i < m; ++i)
            s.script.push_back(rng.byte());
        // The sum is taken before it is appended, so it covers both length bytes and the data.
        s.script.push_back(rng.chance(70) ? sum8(s.script) : rng.byte());
        for (unsigned i = rng.below(4); i > 0; --i)
            s.script.push_back(rng.byte());
        // Keeps between one byte and the whole script, never none: an empty script would no longer
        // be a scripted reply.
        if (rng.chance(3))
            s.script.resize(1 + rng.below(unsigned(s.script.size()))); // the device runs dry
    }
    // Without a script there is no length to go by, so stalls are drawn from the first 20 bytes.
    const unsigned reply_frame = s.script.empty() ? 20 : unsigned(s.script.size());
    const unsigned reply_edges[] = {1, 2, 3, reply_frame};
    if (rng.chance(5))
        s.stall_reply = rng.chance(50) ? reply_edges[rng.below(4)] : 1 + rng.below(reply_frame);
    return s;
}

TEST(Random, EveryCallKeepsEveryRule)
{
    const uint64_t seed = env_or("KESTRO_SEED", std::random_device{}());
    const uint64_t cases = env_or("KESTRO_RANDOM_CASES", 300);
    std::printf("random exchanges: seed %llu, %llu cases (replay with KESTRO_SEED=%llu)\n",
                (unsigned long long)seed, (unsigned long long)cases, (unsigned long long)seed);
    RecordProperty("seed", std::to_string(seed));

    // One generator serves all cases, so case i can only be reached again by running those before
    // it.
    Rng rng(seed);
    std::map<int, unsigned> results;
    unsigned failures = 0;
    for (uint64_t i = 0; i < cases && failures < 5; ++i) {
        const std::vector<uint8_t> start = random_start(rng);
        // Two length bytes, a checksum and six stamp bytes on top of N: N = 2 gives 11. A request
        // without a stamp is 6 shorter, so a stall may fall beyond its end.
        const sim::Scenario device = random_device(rng, start[0] + 6u + 3u);
        Stamp stamp;
        const Outcome out = exchange_within_a_minute(start, device, stamp);
        const std::string broken = check_call(out.call(), stamp);
        if (!broken.empty()) {
            // ADD_FAILURE does not end the test; the loop itself stops after five broken cases.
            ++failures;
            ADD_FAILURE() << "seed " << seed << ", case " << i << ": " << broken << "\n  request " << hex(start)
                          << "\n  sent " << out.sent << "\n  received " << out.received;
        }
        results[out.result]++;
    }
    // The tally by result code shows which outcomes this seed reached.
    std::printf("results:");
    for (const auto &r : results)
        std::printf(" %d:%u", r.first, r.second);
    std::printf("\n");
}

} // namespace
