// device.cpp - the simulated device: takes a request frame, checks its sum, answers with a reply frame.
#include "device.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace sim {

namespace {

uint8_t sum_of(const uint8_t *bytes, std::size_t count)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = uint8_t(sum + bytes[i]);
    return sum;
}

// "prefix:K" with K a decimal number; the prefix alone when the number may be left out. Whether
// K is in range is for the caller; a number too long for any range is out of them all.
bool parse_count(const std::string &name, const std::string &prefix, bool optional, unsigned &out)
{
    if (name == prefix)
        return optional;
    const std::string digits = name.substr(prefix.size() + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = digits.size() > 9 ? 999999999u : unsigned(std::strtoul(digits.c_str(), nullptr, 10));
    return true;
}

} // namespace

const std::vector<std::string> SCENARIO_NAMES = {"echo", "silent", "absent", "bad-checksum", "length-mismatch",
                                                  "long-reply", "stall-request", "stall-reply", "slow"};

// A request frame has at most 258 bytes and a wait after them (259), a reply frame the host reads
// at most 123, a long reply declares 120 to 255, and 5,152 reads time a wait out.
const Bounds STALL_REQUEST{"stall-request", "K", 1, 259}, STALL_REPLY{"stall-reply", "K", 1, 123},
    LONG_REPLY{"long-reply", "L2", 120, 255}, SLOW{"slow", "K", 0, HOST_GIVES_UP};
// Wait W of an exchange shows ready on status read R: 2 is the quick answer, which goes unwritten.
const Bounds WAIT_NUMBER{"wait", "W", 1, MOST_WAITS}, WAIT_READ{"status read", "R", 3, HOST_GIVES_UP};

std::string Bounds::text() const
{
    return std::string(unit) + " from " + std::to_string(low) + " to " + std::to_string(high);
}

bool parse_scenario(const std::string &name, Scenario &out, std::string &error)
{
    struct Counted {
        const Bounds &bounds;
        unsigned Scenario::*field;
        bool optional; // long-reply alone is long-reply:120
    } const counted[] = {
        {STALL_REQUEST, &Scenario::stall_request, false},
        {STALL_REPLY, &Scenario::stall_reply, false},
        {LONG_REPLY, &Scenario::long_length, true},
        {SLOW, &Scenario::ready_after, false},
    };
    error.clear();
    Scenario s;
    if (name == "silent") {
        s.line = Scenario::Line::Silent;
    } else if (name == "absent") {
        s.line = Scenario::Line::Absent;
    } else if (name == "bad-checksum") {
        s.reply = Scenario::Reply::BadChecksum;
    } else if (name == "length-mismatch") {
        s.reply = Scenario::Reply::LengthMismatch;
    } else if (name != "echo") {
        const Counted *c = counted;
        while (c != std::end(counted) && name != c->bounds.what &&
               name.compare(0, std::strlen(c->bounds.what) + 1, std::string(c->bounds.what) + ":") != 0)
            ++c;
        if (c == std::end(counted))
            return false;
        // The name is known: a number missing, malformed or out of range is told the one it needs.
        const Bounds &b = c->bounds;
        if (!parse_count(name, b.what, c->optional, s.*c->field) || s.*c->field < b.low || s.*c->field > b.high) {
            error = std::string(b.what) + ":" + b.unit + " needs " + b.text();
            return false;
        }
        if (c->field == &Scenario::long_length)
            s.reply = Scenario::Reply::Long;
    }
    out = s;
    return true;
}

std::string scenario_name(const Scenario &s)
{
    if (s.line == Scenario::Line::Silent)
        return "silent";
    if (s.line == Scenario::Line::Absent)
        return "absent";
    if (s.stall_request > 0)
        return "stall-request:" + std::to_string(s.stall_request);
    if (s.stall_reply > 0)
        return "stall-reply:" + std::to_string(s.stall_reply);
    if (s.ready_after > 0)
        return "slow:" + std::to_string(s.ready_after);
    switch (s.reply) {
    case Scenario::Reply::BadChecksum: return "bad-checksum";
    case Scenario::Reply::LengthMismatch: return "length-mismatch";
    case Scenario::Reply::Long: return "long-reply:" + std::to_string(s.long_length);
    case Scenario::Reply::Payload: return "reply";
    case Scenario::Reply::Frame: return "frame";
    case Scenario::Reply::Echo: break;
    }
    return "echo";
}

std::size_t echo_frame_size(std::size_t n)
{
    return (n == 0 ? 1 : n < 120 ? n : 120) + 3;
}

bool stall_fits(const Scenario &answer, std::size_t n, std::string &error)
{
    const std::size_t request_places = n + 3 + 1, reply_places = echo_frame_size(n);
    if (answer.stall_request > request_places) {
        error = "a request of " + std::to_string(n) + (n == 1 ? " byte" : " bytes") + " takes stall-request:K with K from 1 to " +
                std::to_string(request_places) + " (its " + std::to_string(n + 3) + " frame bytes and the wait after them)";
        return false;
    }
    if (answer.stall_reply > reply_places) {
        error = "a request of " + std::to_string(n) + (n == 1 ? " byte" : " bytes") + " takes stall-reply:K with K from 1 to " +
                std::to_string(reply_places) + " (the " + std::to_string(reply_places) + " bytes of the reply frame)";
        return false;
    }
    return true;
}

std::vector<uint8_t> reply_frame(const std::vector<uint8_t> &payload)
{
    const uint8_t length = uint8_t(payload.size() - 1);
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 3);
    frame.push_back(length);
    frame.push_back(length);
    for (uint8_t byte : payload)
        frame.push_back(byte);
    frame.push_back(sum_of(frame.data(), frame.size()));
    return frame;
}

bool Pattern::could_match(const std::vector<uint8_t> &frame) const
{
    if (frame.empty())
        return true;
    // The request length, from the latest length byte in: L = N - 1.
    const std::size_t n = uint8_t(frame[frame.size() >= 2 ? 1 : 0] + 1);
    if (rest ? n < bytes.size() : n != bytes.size())
        return false;
    for (std::size_t i = 0; i < bytes.size() && 2 + i < frame.size(); ++i)
        if (bytes[i] != ANY && bytes[i] != frame[2 + i])
            return false;
    return true;
}

Device::Device(Scenario scenario) : Device(Script::answering_all(std::move(scenario))) {}

Device::Device(Script script) : script_(std::move(script)), uses_(script_.rules.size() + 1, 0) {}

// In a recording, call k is answered by entry k while the request agrees with the one recorded;
// nullptr once it does not, or past the last entry, and the rules answer instead.
const Scenario *Device::recorded_answer()
{
    if (!script_.recording || off_record_)
        return nullptr;
    const std::size_t entries = script_.rules.size();
    if (call_ < entries && script_.rules[call_].pattern.could_match(rx_)) {
        rule_ = int(call_);
        return &script_.rules[call_].answers.front();
    }
    off_record_ = true;
    if (on_notice && call_ < entries) {
        // The frame byte that broke the match: a length byte, or request byte i (buffer index i + 1),
        // in hex, as the recording has them.
        const std::size_t at = rx_.size() - 1;
        const Pattern &recorded = script_.rules[call_].pattern;
        const auto hex = [](int byte) {
            const char *digits = "0123456789ABCDEF";
            return std::string{digits[(byte >> 4) & 15], digits[byte & 15]};
        };
        std::string where;
        if (at < 2)
            where = "its length: N = " + std::to_string(uint8_t(rx_[at] + 1)) + ", where the recording has N = " +
                    std::to_string(recorded.bytes.size());
        else if (at - 2 >= recorded.bytes.size())
            where = "request byte " + std::to_string(at - 2) + " (buffer index " + std::to_string(at - 1) + "), " +
                    hex(rx_[at]) + ", which the recording does not have";
        else
            where = "request byte " + std::to_string(at - 2) + " (buffer index " + std::to_string(at - 1) + ") is " +
                    hex(rx_[at]) + "; the recording has " + hex(recorded.bytes[at - 2]);
        on_notice("call " + std::to_string(call_ + 1) + " differs from the recording: " + where +
                  "; the script's rules answer it");
    } else if (on_notice && call_ == entries) {
        on_notice("the recording holds " + std::to_string(entries) + " calls; the script's rules answer the rest");
    }
    return nullptr;
}

const Scenario &Device::answer()
{
    if (answer_ == nullptr) {
        answer_ = choose();
        if (answer_ != first_answer_) { // another rule has this request from here on
            first_answer_ = answer_;
            answer_from_ = rx_.size() + 1;
        }
    }
    return *answer_;
}

const Scenario *Device::choose()
{
    if (const Scenario *recorded = recorded_answer())
        return recorded;
    // The first rule that can still match and has answers left; else the last that can match.
    int last = -1;
    for (std::size_t i = 0; i < script_.rules.size(); ++i) {
        const Rule &rule = script_.rules[i];
        if (!rule.pattern.could_match(rx_))
            continue;
        last = int(i);
        if (uses_[i] < rule.answers.size()) {
            rule_ = int(i);
            return &rule.answers[uses_[i]];
        }
    }
    const std::vector<Scenario> &answers = last >= 0 ? script_.rules[std::size_t(last)].answers : script_.fallback;
    rule_ = last >= 0 ? last : int(script_.rules.size());
    const std::size_t used = uses_[std::size_t(rule_)];
    return &answers[used < answers.size() ? used : answers.size() - 1];
}

void Device::count_use()
{
    if (!counted_) {
        answer();
        ++uses_[std::size_t(rule_)];
        answered_ = std::size_t(rule_);
        answered_recorded_ = script_.recording && !off_record_;
        counted_ = true;
    }
}

void Device::start_over()
{
    count_use();
    rx_.clear();
    tx_.clear();
    sent_ = 0;
    reads_ = 0;
    expected_ = 0;
    polls_ = 0;
    wait_reads_ = 0;
    checksum_taken_ = false;
    complete_ = false;
    checksum_ok_ = false;
    waits_ended_ = 0;
    counted_ = false;
    finished_ = false;
    answer_ = nullptr;
    first_answer_ = nullptr;
    ++call_;
    off_record_ = false;
}

// A recorded wait shows nothing ready until its recorded read, or at all where it timed out.
bool Device::held_back(const Scenario &s) const
{
    const unsigned wait = waits_ended_ + 1, read = wait_reads_ + 1;
    for (const auto &[w, ready_at] : s.waits)
        if (w == wait)
            return ready_at == WAIT_TIMED_OUT || read < ready_at;
    return false;
}

uint8_t Device::read_status()
{
    if (finished_)
        start_over();
    if (wait_reads_ == 0 && on_wait)
        on_wait(waits_ended_ + 1);
    const Scenario &s = answer();
    ++polls_;
    // The frame position the next write would fill; past a whole frame, the wait after its checksum.
    const std::size_t write_position = complete_ ? expected_ + 1 : rx_.size() + 1;
    const bool request_stalled = write_position == s.stall_request && sent_ == 0;
    const bool have_byte = complete_ && sent_ < tx_.size();
    const uint8_t noise = s.noise & uint8_t(~(DEVICE_WRITE_READY | DEVICE_READ_READY));
    uint8_t value;
    if (unplugged || s.line == Scenario::Line::Silent)
        value = 0x00;
    else if (s.line == Scenario::Line::Absent)
        value = 0xFF;
    else if (held_back(s)) // first, so that a recorded wait acts beside a stall: the stall's own wait times out after it anyway
        value = noise;
    else if (request_stalled) // a stalled device shows every bit but the one the host waits for
        value = uint8_t(~DEVICE_WRITE_READY);
    else if (have_byte && sent_ + 1 == s.stall_reply)
        value = uint8_t(~DEVICE_READ_READY);
    else if (!settled())
        value = noise;
    else
        value = uint8_t(noise | DEVICE_WRITE_READY | (have_byte ? DEVICE_READ_READY : 0));
    // Each of the host's waits ignores its first read, ends on the next one that shows its bit, or
    // gives up after HOST_GIVES_UP reads. It waits for write-ready up to and including the wait
    // after the request's checksum, which no data access follows, then for read-ready.
    ++wait_reads_;
    const uint8_t awaited = !checksum_taken_ ? DEVICE_WRITE_READY : DEVICE_READ_READY;
    if (wait_reads_ >= 2 && (value & awaited)) {
        waits_.push_back({wait_reads_, false});
        wait_reads_ = 0;
        ++waits_ended_;
        checksum_taken_ = checksum_taken_ || complete_;
    } else if (wait_reads_ == HOST_GIVES_UP) {
        waits_.push_back({wait_reads_, true});
        check_waits_acted(s, waits_ended_ + 1, true);
        start_over(); // the host has given up on this exchange; so does the device
    }
    return value;
}

uint8_t Device::read_data()
{
    const Scenario &s = answer();
    polls_ = 0;
    wait_reads_ = 0;
    uint8_t value = 0xFF; // an absent device, or one with nothing left to send
    if (unplugged || s.line == Scenario::Line::Silent)
        value = 0x00;
    else if (s.line == Scenario::Line::Normal && complete_ && sent_ < tx_.size())
        value = tx_[sent_++];
    // The host reads L1, L2, the bytes it keeps and a checksum; after that this exchange is over,
    // whatever is left unsent, and the next status read already belongs to the next call.
    if (++reads_ == 2)
        l2_ = value;
    if (reads_ >= 2) {
        const unsigned kept = l2_ + 1u > 120 ? 100 : l2_ + 1u; // the host's own length rule
        finished_ = reads_ == 2 + kept + 1;
        if (finished_) {
            check_fault_acted(s);
            check_waits_acted(s, waits_ended_, false);
        }
    }
    return value;
}

void Device::write_data(uint8_t value)
{
    polls_ = 0;
    wait_reads_ = 0;
    if (complete_) // a write after a whole frame starts the next request
        start_over();
    rx_.push_back(value);
    answer_ = nullptr; // the request grew: another rule may answer it now
    if (rx_.size() == 2)
        expected_ = 2 + uint8_t(rx_[1] + 1) + 1;
    if (expected_ != 0 && rx_.size() == expected_)
        take_request();
}

// The host has read the whole reply: a stall this exchange's answer holds found no place in it,
// since one that acts ends the exchange early. Said, so that a fault never does nothing unheard.
void Device::check_fault_acted(const Scenario &s)
{
    if ((s.stall_request == 0 && s.stall_reply == 0) || !on_notice)
        return;
    const std::string call = "call " + std::to_string(call_ + 1) + ": " + scenario_name(s);
    if (s.stall_request > 0 && s.stall_request <= rx_.size() + 1) // its place came before its rule was known
        on_notice(call + " did not act: this request was its rule's only from frame byte " +
                  std::to_string(answer_from_) + " on");
    else
        on_notice(call + " found no place in " +
                  (s.stall_request > 0 ? "a request frame of " + std::to_string(rx_.size()) + " bytes and the wait after them"
                                       : "a reply frame of " + std::to_string(tx_.size()) + " bytes") +
                  ", so it did not act");
}

// The exchange is over after `waits` waits, the last timed out where `timed_out`: a recorded wait
// that never acted is told, as a stall is. A rule that fixes its request's length was refused for
// it when read; one of '*' or the default can be told only here.
void Device::check_waits_acted(const Scenario &s, unsigned waits, bool timed_out)
{
    if (s.waits.empty() || unplugged || !on_notice)
        return;
    std::string early, held, past;
    for (const auto &[w, ready_at] : s.waits) {
        const std::string clause =
            " " + std::to_string(w) + ":" + (ready_at == WAIT_TIMED_OUT ? "timeout" : std::to_string(ready_at));
        if (w < answer_from_) // wait W comes before frame byte W
            early += clause;
        else if (w > waits)
            past += clause;
        else if (w == waits && timed_out && ready_at != WAIT_TIMED_OUT) // a stall, or a frame cut short, held it
            held += clause;
    }
    const std::string call = "call " + std::to_string(call_ + 1) + ": waits";
    if (!early.empty())
        on_notice(call + early + " did not act: this request was its rule's only from frame byte " +
                  std::to_string(answer_from_) + " on");
    if (!held.empty())
        on_notice(call + held + " did not act: " + scenario_name(s) + " never ended that wait, and the host gave up on it");
    if (!past.empty())
        on_notice(call + past + " found no place in an exchange of " + std::to_string(waits) +
                  (waits == 1 ? " wait" : " waits") + ", so it did not act");
}

void Device::take_request()
{
    complete_ = true;
    checksum_ok_ = rx_.back() == sum_of(rx_.data(), rx_.size() - 1);
    const Scenario &s = answer();
    count_use();
    if (s.reply == Scenario::Reply::Frame || !s.script.empty()) {
        tx_ = s.script;
        return;
    }
    // Echo as much of the request as a reply can hold; a frame it cannot take, or an empty request,
    // gets a one-byte refusal, which the reply faults then alter as they would an echo.
    const std::size_t n = rx_.size() - 3;
    std::vector<uint8_t> payload(rx_.begin() + 2, rx_.begin() + 2 + (n < 120 ? n : 120));
    if (!checksum_ok_ || n == 0)
        payload = {DEVICE_NAK};
    switch (s.reply) {
    case Scenario::Reply::Echo:
    case Scenario::Reply::Frame:
        tx_ = reply_frame(payload);
        break;
    case Scenario::Reply::Payload:
        tx_ = reply_frame(s.payload);
        if (s.l1 >= 0) {
            tx_[0] = uint8_t(s.l1); // the sum still covers both length bytes
            tx_.back() = sum_of(tx_.data(), tx_.size() - 1);
        }
        break;
    case Scenario::Reply::BadChecksum:
        tx_ = reply_frame(payload);
        tx_.back() = uint8_t(tx_.back() + 1);
        break;
    case Scenario::Reply::LengthMismatch:
        tx_ = reply_frame(payload);
        tx_[0] = uint8_t(tx_[0] ^ 0x55); // L1 differs; the sum still covers both
        tx_.back() = sum_of(tx_.data(), tx_.size() - 1);
        break;
    case Scenario::Reply::Long: {
        // Declares L2 + 1 bytes. A host keeps 100 and takes the 101st as its checksum,
        // so that byte is made to match; the rest and the device's own sum stay unread.
        const uint8_t length = uint8_t(s.long_length);
        tx_ = {length, length};
        for (unsigned i = 0; i <= length; ++i)
            tx_.push_back(i < 100 ? payload[i % payload.size()] : uint8_t(i));
        tx_[2 + 100] = sum_of(tx_.data(), 2 + 100);
        tx_.push_back(sum_of(tx_.data(), tx_.size()));
        break;
    }
    }
}

} // namespace sim
