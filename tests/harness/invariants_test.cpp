// invariants_test.cpp - the random tests' rules refuse what they exist to refuse: sound records of
// one call pass, and each record below breaks exactly one rule and must be refused with that rule.
#include "invariants.h"

#include "kestro.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using sim::BusEvent;

// Builds records of a call by hand, with no library or device behind them, and feeds them to
// check_call(). status() and data() make single bus events, and record() strings them into a trace
// with the buffer that belongs to it. The test copies one of three sound records, lets a case's
// `plant` damage the copy and compares the complaint with the one expected. The sound records also
// go through undamaged, which shows that a refusal comes from the damage and not from the record.
BusEvent status(uint32_t count, uint8_t value)
{
    return {BusEvent::Status, 0x27A, value, count, 0, 0, 0, value};
}
BusEvent data(BusEvent::Kind kind, uint8_t value)
{
    return {kind, 0x278, value, 1, 0, 0, 0, value};
}

// One call of request 01 41 (frame 00 00 41 41), as a sound library makes it against a device
// that answers with `reply` (its whole frame) and gives `result`; `stalled` replaces the wait
// after the checksum with a timed-out one.
Call record(int32_t result, const std::vector<uint8_t> &reply, bool stalled = false)
{
    Call c;
    c.before = guarded_buffer({0x01, 0x41});
    c.result = result;
    // N is 1, so both lengths are 0 and the sum is 0x41. These bytes must agree with `before`,
    // because check_call() rebuilds the frame from it.
    for (uint8_t b : {0x00, 0x00, 0x41, 0x41}) {
        c.trace.push_back(status(2, 0x80));
        c.trace.push_back(data(BusEvent::Write, b));
    }
    // This is trace index 8. A stalled record needs an empty `reply`, since check_call() looks for
    // the time-out in the last event.
    c.trace.push_back(stalled ? status(5152, 0x00) : status(2, 0x80));
    for (uint8_t b : reply) {
        c.trace.push_back(status(2, 0x20));
        c.trace.push_back(data(BusEvent::Read, b));
    }
    // Starting from `before` keeps the guards and the untouched bytes equal to what check_call()
    // expects.
    c.after = c.before;
    uint8_t *buffer = c.after.data() + GUARD;
    if (result == KESTRO_OK) {
        // Two lengths and a checksum surround the payload, so a 4-byte reply leaves 1 here;
        // `reply` must have at least those 3 bytes.
        buffer[0] = uint8_t(reply.size() - 3);
        buffer[1] = 0;
        // Stops before the checksum, which is not kept. Reply byte 2 lands in buffer byte 2, so
        // the indexes match.
        for (size_t k = 2; k + 1 < reply.size(); ++k)
            buffer[k] = reply[k];
    } else if (stalled) {
        buffer[0] = 0;
        buffer[1] = KESTRO_STATUS_SEND_TIMEOUT;
    } else {
        buffer[0] = 0;
        buffer[1] = KESTRO_STATUS_BAD_CHECKSUM;
        for (size_t k = 2; k + 1 < reply.size(); ++k)
            buffer[k] = reply[k];
    }
    return c;
}

// The request code 0x41 takes no stamp, so these bytes enter the expected frame only in the case
// that plants 0x72.
const Stamp STAMP = {0x0F, 0x09, 0x04, 0x07, 0xEF, 0x07};

TEST(Invariants, EachRuleRefusesTheRecordThatBreaksIt)
{
    // Its trace has 9 waits, exactly the limit of (N + 4) + (M + 3) with N and M both 1, so one
    // more wait goes over it.
    const Call ok = record(KESTRO_OK, {0x00, 0x00, 0x41, 0x41});
    const Call stalled = record(KESTRO_SEND_DONE, {}, true);
    // The lengths and payload add up to 0x41, so the 0x42 at the end disagrees.
    const Call bad = record(KESTRO_RECV_CHECKSUM, {0x00, 0x00, 0x41, 0x42});
    // `sound` is a reference, so the three records must outlive the table. In their traces, even
    // indexes 0 to 6 are the write waits, each followed by its byte, and 9 is the first read wait.
    struct Case {
        const char *name;
        const Call &sound;
        std::function<void(Call &)> plant;
        const char *says; // "" for the sound record itself
    } cases[] = {
        {"a sound exchange", ok, [](Call &) {}, ""},
        {"a sound time-out after the checksum", stalled, [](Call &) {}, ""},
        {"a sound bad checksum", bad, [](Call &) {}, ""},
        {"a result past 8", ok, [](Call &c) { c.result = 9; }, "result 9 is not 0 to 8"},
        {"a negative result", ok, [](Call &c) { c.result = -1; }, "result -1 is not 0 to 8"},
        {"an access to another port", ok,
         [](Call &c) { c.trace.insert(c.trace.begin() + 3, {BusEvent::Stray, 0x279, 0, 1, 0, 0, 0, 0}); },
         "an access to port 633"},
        {"a byte written with no wait before it", ok, [](Call &c) { c.trace.erase(c.trace.begin() + 2); },
         "a data byte moved without a wait that saw its status bit"},
        {"a wait of one status read", ok, [](Call &c) { c.trace[2].count = 1; },
         "a data byte moved without a wait that saw its status bit"},
        {"a byte read after a wait that saw the write bit", ok, [](Call &c) { c.trace[9].value = 0x80; },
         "a data byte moved without a wait that saw its status bit"},
        {"a request byte sent wrong", ok, [](Call &c) { c.trace[5].value = 0x42; },
         "the bytes written are not the request frame"},
        {"a dated request sent without its stamp", ok, [](Call &c) { c.before[GUARD + 1] = c.after[GUARD + 1] = 0x72; },
         "the bytes written are not the request frame"},
        {"a wait too many", ok, [](Call &c) { c.trace.push_back(status(2, 0x20)); },
         "more waits than N + 4 write waits and M + 3 read waits"},
        {"result 5 for a whole exchange", ok, [](Call &c) { c.result = KESTRO_SEND_DONE; },
         "result 5 after 4 bytes written and 4 read"},
        {"result 1 with bytes read", stalled,
         [](Call &c) {
             c.result = KESTRO_SEND_LENGTH1;
             // Nothing is written, as result 1 requires, so the byte read is what breaks the rule.
             c.trace = {status(2, 0x20), data(BusEvent::Read, 0x00)};
         },
         "result 1 after 0 bytes written and 1 read"},
        {"a time-out one status read short", stalled, [](Call &c) { c.trace.back().count = 5151; },
         "a time-out without a whole wait of status reads"},
        {"a time-out whose last read saw the bit", stalled, [](Call &c) { c.trace.back().value = 0x80; },
         "a time-out without a whole wait of status reads"},
        {"result 0 with a wrong checksum", bad,
         [](Call &c) {
             // The buffer is changed to what result 0 should leave, so the checksum is the one
             // thing still wrong.
             c.result = KESTRO_OK;
             c.after[GUARD] = 1;
             c.after[GUARD + 1] = 0;
         },
         "result 0 with a wrong checksum"},
        {"result 8 with a checksum that agrees", ok,
         [](Call &c) {
             // The reverse: result and buffer both report a bad checksum while the reply's sum
             // agrees.
             c.result = KESTRO_RECV_CHECKSUM;
             c.after[GUARD] = 0;
             c.after[GUARD + 1] = KESTRO_STATUS_BAD_CHECKSUM;
         },
         "result 8 with a checksum that agrees"},
        {"a reply byte not kept", ok, [](Call &c) { c.after[GUARD + 2] ^= 1; }, "buffer[2] is 64, expected 65"},
        {"a stray write before the buffer", ok, [](Call &c) { c.after[GUARD - 1] ^= 1; }, "buffer[-1] is "},
        {"a stray write past the buffer", ok, [](Call &c) { c.after[GUARD + KESTRO_BUFFER_SIZE] ^= 1; },
         "buffer[256] is "},
        {"a status byte wrong after a time-out", stalled, [](Call &c) { c.after[GUARD + 1] = KESTRO_STATUS_RECV_TIMEOUT; },
         "buffer[1] is 2, expected 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Planted on a copy, because several cases share each sound record.
        Call planted = c.sound;
        c.plant(planted);
        const std::string said = check_call(planted, STAMP);
        // An empty prefix would match every complaint, so a sound record is compared whole.
        if (*c.says == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_EQ(said.compare(0, std::string(c.says).size(), c.says), 0) << said;
    }
}

} // namespace
