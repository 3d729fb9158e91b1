// silent_fault_property.cpp - seeded random device scripts and requests: every fault acts where its
// place says, or the reader refused it, or the device named it at run time. Never silent.
// Each run tries four seeds from a new one (KESTRO_PROPERTY_SEEDS), printed; KESTRO_SEED replays one.
#include "harness.h"

#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

struct RuleSpec {
    enum Kind { Fixed, Open, None, Default } kind;
    uint8_t code = 0;
    std::vector<int> rest; // after the code: a byte, or -1 for ??; all of a Fixed request, an Open one's prefix
    std::string answer;    // stall-request:K, stall-reply:K, echo or bad-checksum
    unsigned wait = 0, reads = 0; // a recorded wait W:R after the answer, or none (W = 0)

    std::size_t fixed_n() const { return kind == None ? 0 : 1 + rest.size(); }
    std::string line() const
    {
        std::string out = kind == None ? "none" : kind == Default ? "default" : "";
        if (kind == Fixed || kind == Open) {
            char text[8];
            std::snprintf(text, sizeof text, "%02X", code);
            out = text;
            for (int b : rest) {
                std::snprintf(text, sizeof text, " %02X", unsigned(b));
                out += b < 0 ? " ??" : text;
            }
            if (kind == Open)
                out += " *";
        }
        return out + " -> " + answer + (wait == 0 ? "" : " waits " + std::to_string(wait) + ":" + std::to_string(reads));
    }
    // The waits of the exchange a Fixed or None rule's answer makes: up to its stall, or the echo's
    // whole frame; 0 where a stall-reply lies past it (refused as such).
    std::size_t exchange_waits() const
    {
        const std::size_t k = std::size_t(std::atoi(answer.c_str() + answer.find(':') + 1)), n = fixed_n();
        if (answer.compare(0, 14, "stall-request:") == 0)
            return k;
        if (answer.compare(0, 12, "stall-reply:") == 0)
            return k > sim::echo_frame_size(n) ? 0 : n + 4 + k;
        return n + 4 + sim::echo_frame_size(n);
    }
    // Why the reader must refuse this rule; "" where it takes it.
    const char *refusal() const
    {
        const unsigned k = unsigned(std::atoi(answer.c_str() + answer.find(':') + 1));
        std::size_t decided = kind == Default ? 0 : kind == None ? 1 : 3;
        for (std::size_t i = 0; i < rest.size(); ++i)
            if (rest[i] >= 0)
                decided = 4 + i;
        const bool fixed = kind == Fixed || kind == None;
        const std::size_t last = fixed ? exchange_waits() : 0;
        const bool stall = answer.compare(0, 5, "stall") == 0;
        if (wait != 0 && last != 0 && (wait > last || (wait == last && stall)))
            return "would never act";
        if (answer.compare(0, 14, "stall-request:") == 0 && k <= decided)
            return "acts before";
        if (wait != 0 && wait <= decided)
            return "acts before";
        if (!fixed)
            return "";
        const std::size_t n = fixed_n();
        if (answer.compare(0, 14, "stall-request:") == 0 && k > n + 4)
            return "would never act";
        if (answer.compare(0, 12, "stall-reply:") == 0 && k > sim::echo_frame_size(n))
            return "would never act";
        return "";
    }
};

// The result a request of n bytes gets from an answer; -1 where its stall lies past the exchange.
int result_of(const std::string &answer, std::size_t n)
{
    const std::size_t k = std::size_t(std::atoi(answer.c_str() + answer.find(':') + 1));
    const std::size_t m = n == 0 ? 1 : n < 120 ? n : 120;
    if (answer.compare(0, 14, "stall-request:") == 0)
        return k <= 2 ? int(k) : k <= n + 2 ? 3 : k == n + 3 ? 4 : k == n + 4 ? 5 : -1;
    if (answer.compare(0, 12, "stall-reply:") == 0)
        return k <= 2 ? 6 : k <= m + 2 ? 7 : k == m + 3 ? 8 : -1;
    return answer == "bad-checksum" ? 8 : 0;
}

class Property {
public:
    explicit Property(uint64_t seed) : rng_(seed) {}
    unsigned below(unsigned n) { return unsigned(rng_() % n); }

    // A stall at every place, past the frame too, or an answer without one.
    std::string random_answer(std::size_t n_hint)
    {
        switch (below(5)) {
        case 0: return below(2) ? "echo" : "bad-checksum";
        case 1: case 2: return "stall-request:" + std::to_string(1 + below(unsigned(n_hint) + 9));
        default: return "stall-reply:" + std::to_string(1 + below(unsigned(n_hint) + 8));
        }
    }

    // Half the rules a recorded wait, anywhere from the first to well past the exchange's last.
    void random_wait(RuleSpec &r, std::size_t n_hint)
    {
        if (below(2) == 0)
            return;
        r.wait = 1 + below(2 * (unsigned(n_hint) + 4) + 20);
        r.reads = 3 + below(20);
    }

    std::vector<RuleSpec> random_rules()
    {
        std::vector<RuleSpec> rules;
        const unsigned count = 1 + below(4);
        for (unsigned i = 0; i < count; ++i) {
            RuleSpec r;
            r.kind = below(3) == 0 ? RuleSpec::Open : RuleSpec::Fixed;
            if (i == 0 && below(5) == 0)
                r.kind = RuleSpec::None; // one empty request at most
            r.code = uint8_t(0x30 + i); // codes apart, none of them dated: each request matches one rule
            const unsigned rest = below(r.kind == RuleSpec::Open ? 3 : 7);
            for (unsigned j = 0; r.kind != RuleSpec::None && j < rest; ++j)
                r.rest.push_back(below(2) ? int(below(256)) : -1);
            r.answer = random_answer(r.kind == RuleSpec::Open ? 12 : r.fixed_n());
            random_wait(r, r.kind == RuleSpec::Open ? 12 : r.fixed_n());
            rules.push_back(r);
        }
        if (below(2)) {
            RuleSpec d{RuleSpec::Default, 0, {}, random_answer(10)};
            random_wait(d, 10);
            rules.push_back(d);
        }
        return rules;
    }

    // A request for rule `r` (or, past the last, one that no rule matches), N first.
    std::vector<uint8_t> request_for(const std::vector<RuleSpec> &rules, std::size_t r)
    {
        std::vector<uint8_t> request;
        if (r == rules.size() || rules[r].kind == RuleSpec::Default) {
            request.push_back(uint8_t(0x50 + below(16)));
            for (unsigned extra = below(12); extra > 0; --extra)
                request.push_back(uint8_t(rng_()));
        } else if (rules[r].kind != RuleSpec::None) {
            request.push_back(rules[r].code);
            for (int b : rules[r].rest)
                request.push_back(b < 0 ? uint8_t(rng_()) : uint8_t(b));
            for (unsigned extra = rules[r].kind == RuleSpec::Open ? below(12) : 0; extra > 0; --extra)
                request.push_back(uint8_t(rng_()));
        }
        request.insert(request.begin(), uint8_t(request.size()));
        return request;
    }

private:
    std::mt19937_64 rng_;
};

std::string text_of(const std::vector<RuleSpec> &rules)
{
    std::string text;
    for (const RuleSpec &r : rules)
        text += r.line() + "\n";
    return text;
}

void run_seed(uint64_t seed, unsigned &acted, unsigned &refused, unsigned &named)
{
    Property p(seed);
    for (unsigned round = 0; round < 6; ++round) {
        std::vector<RuleSpec> rules = p.random_rules();
        sim::Script script;
        std::string error;
        // Each refusal the reader makes must be one the rule earns, at its line; then it is left out.
        for (;;) {
            const bool read = sim::parse_script(text_of(rules), "t.device", script, error);
            std::size_t first = 0;
            while (first < rules.size() && *rules[first].refusal() == '\0')
                ++first;
            ASSERT_EQ(read, first == rules.size()) << "seed " << seed << ": " << text_of(rules) << error;
            if (read)
                break;
            ++refused;
            const std::string at = "t.device:" + std::to_string(first + 1) + ":";
            ASSERT_EQ(error.compare(0, at.size(), at), 0) << "seed " << seed << ": " << error;
            ASSERT_NE(error.find(rules[first].refusal()), std::string::npos) << "seed " << seed << ": " << error;
            rules.erase(rules.begin() + long(first));
        }
        sim::Device device(script);
        std::vector<std::string> notices;
        device.on_notice = [&](const std::string &line) { notices.push_back(line); };
        const RuleSpec *fallback = rules.empty() || rules.back().kind != RuleSpec::Default ? nullptr : &rules.back();
        for (unsigned call = 0; call < 6; ++call) {
            const std::size_t r = p.below(unsigned(rules.size()) + 1);
            const std::vector<uint8_t> start = p.request_for(rules, r);
            const RuleSpec *rule = r < rules.size() && rules[r].kind != RuleSpec::Default ? &rules[r] : fallback;
            const std::string answer = rule != nullptr ? rule->answer : "echo";
            const int expected = result_of(answer, start.size() - 1);
            notices.clear();
            device.take_waits();
            const Outcome out = exchange(start, device);
            const std::vector<sim::Wait> waits = device.take_waits();
            SCOPED_TRACE("seed " + std::to_string(seed) + ", script:\n" + text_of(rules) + "request " + hex(start) +
                         ", answer " + answer);
            // A recorded wait acted where that wait took its status reads, or a notice names it.
            std::vector<std::string> stalls;
            unsigned waits_named = 0;
            for (const std::string &line : notices)
                if (line.find(": waits ") == std::string::npos)
                    stalls.push_back(line);
                else
                    ++waits_named;
            if (rule != nullptr && rule->wait != 0) {
                const bool wait_acted = waits.size() >= rule->wait && !waits[rule->wait - 1].timed_out &&
                                        waits[rule->wait - 1].reads == rule->reads;
                const std::string clause = " " + std::to_string(rule->wait) + ":" + std::to_string(rule->reads);
                EXPECT_EQ(waits_named, wait_acted ? 0u : 1u) << "wait" << clause << (wait_acted ? " acted" : " did not act");
                for (const std::string &line : notices) {
                    if (line.find(": waits ") != std::string::npos) {
                        EXPECT_NE(line.find(": waits" + clause + " "), std::string::npos) << line;
                    }
                }
                if (waits_named > 0)
                    ++named;
            } else {
                EXPECT_EQ(waits_named, 0u) << "a wait named where the answer holds none";
            }
            // Named: only a stall that found no place, or one whose place came before a rule of '*' or
            // default was known to have this request; then the echo went through.
            const bool known_late = (rule == nullptr || rule->kind == RuleSpec::Open ||
                                     rule->kind == RuleSpec::Default) && answer.compare(0, 14, "stall-request:") == 0;
            if (stalls.empty()) {
                ++acted;
                EXPECT_EQ(out.result, expected);
            } else {
                ++named;
                EXPECT_TRUE(expected < 0 || known_late) << stalls[0];
                EXPECT_EQ(out.result, 0);
                ASSERT_EQ(stalls.size(), 1u);
                EXPECT_EQ(stalls[0].find("call "), 0u) << stalls[0];
                EXPECT_NE(stalls[0].find(": " + answer + (expected < 0 ? " found no place in " : " did not act: ")),
                          std::string::npos) << stalls[0];
            }
            if (testing::Test::HasFailure())
                return;
        }
    }
}

TEST(Property, NoFaultIsSilent)
{
    const char *given = std::getenv("KESTRO_SEED");
    const bool replay = given != nullptr && *given != '\0';
    const uint64_t base = replay ? std::strtoull(given, nullptr, 0) : std::random_device{}();
    unsigned acted = 0, refused = 0, named = 0;
    const char *seeds = std::getenv("KESTRO_PROPERTY_SEEDS");
    const uint64_t count = replay ? 1 : seeds != nullptr && *seeds != '\0' ? std::strtoull(seeds, nullptr, 0) : 4;
    for (uint64_t seed = base; seed < base + count && !HasFailure(); ++seed) {
        std::printf("silent-fault property: seed %llu (replay with KESTRO_SEED=%llu)\n", (unsigned long long)seed,
                    (unsigned long long)seed);
        run_seed(seed, acted, refused, named);
    }
    std::printf("faults that acted %u, refused when read %u, named at run time %u\n", acted, refused, named);
}

} // namespace
