// device.h - a simulated Kestro device: the far end of the request and reply frames.
#ifndef KESTRO_SIM_DEVICE_H
#define KESTRO_SIM_DEVICE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The device's own view of its registers, kept apart from the library's.
constexpr uint16_t DEVICE_DATA_PORT = 0x278;
constexpr uint16_t DEVICE_STATUS_PORT = 0x27A;
constexpr uint8_t DEVICE_WRITE_READY = 0x80;
constexpr uint8_t DEVICE_READ_READY = 0x20;
constexpr uint8_t DEVICE_NAK = 0x15; // one-byte reply to a frame the device cannot take

struct Scenario {
    enum class Line { Normal, Silent, Absent };
    enum class Reply { Echo, BadChecksum, LengthMismatch, Long, Payload, Frame };

    Line line = Line::Normal;     // Silent: every read 0x00; Absent: every read 0xFF
    Reply reply = Reply::Echo;
    unsigned long_length = 120;   // L1 and L2 of a Long reply
    unsigned stall_request = 0;   // request frame position never made ready (1-based; N+4 is the wait after the checksum)
    unsigned stall_reply = 0;     // reply frame position never delivered (1-based)
    unsigned ready_after = 0;     // status reads after each data access that show nothing ready
    uint8_t noise = 0;            // other status bits shown all along (the two ready bits are ignored here)
    std::vector<uint8_t> script;  // Frame, or whenever set: the exact reply bytes, whatever the request
    std::vector<uint8_t> payload; // Payload: the reply bytes, which the device frames
    int l1 = -1;                  // Payload: the first length byte, when it is not L2
    // Recorded timing: wait W of the exchange (1-based, in the host's order) shows its ready bit
    // only from status read R on (3 to 5152), or never (R = WAIT_TIMED_OUT). Ordered by W.
    std::vector<std::pair<unsigned, unsigned>> waits;
};

constexpr unsigned WAIT_TIMED_OUT = 0;
constexpr unsigned MOST_WAITS = 255 + 4 + 120 + 3; // request frame and the wait after it, reply frame

// Which answer a request gets: see script.h for the text form.
struct Pattern {
    static constexpr int ANY = -1;
    std::vector<int> bytes; // 0..255, or ANY
    bool rest = false;      // any further bytes, or none

    // Whether a request frame received so far (L, L, request bytes...) can still be this request.
    bool could_match(const std::vector<uint8_t> &frame) const;
};

struct Rule {
    Pattern pattern;
    std::vector<Scenario> answers; // at least one
    unsigned line = 0;             // where the script has it, and its text there, to say what answered
    std::string text;
};

struct Script {
    std::vector<Rule> rules;
    std::vector<Scenario> fallback{Scenario{}}; // for requests no rule matches
    unsigned fallback_line = 0;                 // the script's default line; 0 for the built-in echo
    std::string fallback_text;
    bool recording = false; // call k gets rule k's first answer, while its request agrees

    // No rules: every request gets this answer.
    static Script answering_all(Scenario answer)
    {
        Script script;
        script.fallback = {std::move(answer)};
        return script;
    }
};

// The scenarios' names, without their numbers.
extern const std::vector<std::string> SCENARIO_NAMES;

// A number a user writes, and the values it takes: the readers refuse what lies outside, and
// kestro --help prints the same bounds. "slow:K needs K from 0 to 5152" is `what`:`unit`.
struct Bounds {
    const char *what, *unit;
    unsigned long low, high;
    std::string text() const; // "K from 0 to 5152"
};
extern const Bounds STALL_REQUEST, STALL_REPLY, LONG_REPLY, SLOW; // the scenarios' K and L2
extern const Bounds WAIT_NUMBER, WAIT_READ;                      // a recording's W:R

// Names as the command line takes them: echo, silent, absent, bad-checksum, length-mismatch,
// long-reply[:L2], stall-request:K, stall-reply:K, slow:K. False for anything else; where the name
// is right and its number missing, malformed or out of range, error says the range
// ("stall-request:K needs K from 1 to 259").
bool parse_scenario(const std::string &name, Scenario &out, std::string &error);

// The name parse_scenario takes for an answer that is one of its scenarios ("stall-reply:3").
std::string scenario_name(const Scenario &scenario);

// The reply frame for a payload: L, L, payload, sum.
std::vector<uint8_t> reply_frame(const std::vector<uint8_t> &payload);

// The bytes of the frame the device echoes to a request of n bytes (a one-byte refusal for n = 0).
std::size_t echo_frame_size(std::size_t n);

// Whether a stall can find its place in the exchange of a request of n bytes: stall-request:K at
// one of its n + 3 frame bytes or the wait after them, stall-reply:K at a byte of the echo. Where
// not, error says the range that fits ("a request of 2 bytes takes stall-request:K with K from 1 to 6 ...").
bool stall_fits(const Scenario &answer, std::size_t n, std::string &error);

// The host's wait gives up after this many status reads; so does the device, and the exchange is over.
constexpr unsigned HOST_GIVES_UP = 5152;

// One of the host's waits, as the device saw it end.
struct Wait {
    unsigned reads;  // status reads, the ignored first one included: 2 for the quick answer
    bool timed_out;  // the host gave up after HOST_GIVES_UP reads
};

class Device {
public:
    explicit Device(Scenario scenario = {}); // every request gets this answer
    explicit Device(Script script);
    Device(const Device &) = delete; // it points into its own script
    Device &operator=(const Device &) = delete;

    uint8_t read_status();
    uint8_t read_data();
    void write_data(uint8_t value);

    // A recording replays from its entry `call` on (0-based) rather than from its first.
    void replay_from(std::size_t call) { call_ = call; }
    // Called with a line to tell the user, e.g. where a host's request leaves its recording, or
    // that a fault found no place in its exchange and so did not act.
    std::function<void(const std::string &)> on_notice;
    // Called at the first status read of each of the host's waits, with its number (1-based).
    std::function<void(unsigned wait)> on_wait;

    // What answered the latest exchange: an index into the script's rules, or rules.size() for the
    // default; and whether it was the recorded call.
    std::size_t answered_rule() const { return answered_; }
    bool answered_recorded() const { return answered_recorded_; }

    // The waits that have ended since the last take, in order; kestro takes them after each call.
    std::vector<Wait> take_waits() { return std::exchange(waits_, {}); }
    // The wait under way, for a progress line on another thread: its number in the exchange
    // (1-based) and the status reads it has made so far.
    unsigned live_wait() const { return waits_ended_ + 1; }
    unsigned live_reads() const { return wait_reads_; }
    // Pulled from the bus: from now on every read gives 0x00, so the call under way ends at its
    // next wait's time-out. Set from a signal handler or another thread.
    std::atomic<bool> unplugged{false};

    const std::vector<uint8_t> &request_frame() const { return rx_; } // as received so far
    bool request_complete() const { return complete_; }
    bool request_checksum_ok() const { return checksum_ok_; }
    const std::vector<uint8_t> &reply() const { return tx_; }          // the whole reply frame
    std::size_t reply_sent() const { return sent_; }

private:
    bool settled() { return polls_ > answer().ready_after; }
    bool held_back(const Scenario &s) const;
    const Scenario &answer(); // for the request received so far
    const Scenario *choose();
    const Scenario *recorded_answer();
    void count_use();
    void check_fault_acted(const Scenario &answer);
    void check_waits_acted(const Scenario &answer, unsigned waits, bool timed_out);
    void start_over();
    void take_request();

    Script script_;
    std::vector<unsigned> uses_;  // answers given by each rule, the default last
    int rule_ = -1;               // the rule answering now: an index, script_.rules.size() for the default
    std::size_t answered_ = 0;    // the rule counted for the latest exchange
    bool answered_recorded_ = false;
    bool counted_ = false;        // this request's answer has been counted
    bool finished_ = false;       // the host has read all of the reply it takes
    const Scenario *answer_ = nullptr; // cached until the request grows
    const Scenario *first_answer_ = nullptr; // the answer since frame byte answer_from_, this exchange
    std::size_t answer_from_ = 1;
    std::size_t call_ = 0;        // exchanges begun before this one
    bool off_record_ = false;     // this call's request has left its recorded one
    std::vector<uint8_t> rx_;
    std::vector<uint8_t> tx_;
    std::size_t expected_ = 0; // request frame length, once both length bytes are in
    std::size_t sent_ = 0;     // reply bytes delivered
    unsigned reads_ = 0;       // data reads by the host in this exchange
    uint8_t l2_ = 0;           // the second of them, the host's reply length byte
    unsigned polls_ = 0;       // status reads since the last data access
    std::atomic<unsigned> wait_reads_{0};  // status reads in the host's wait under way
    std::atomic<unsigned> waits_ended_{0}; // the host's waits that have ended in this exchange
    std::vector<Wait> waits_;              // ended waits not yet taken
    bool checksum_taken_ = false; // the wait after the request's checksum has passed
    bool complete_ = false;
    bool checksum_ok_ = false;
};

} // namespace sim

#endif
