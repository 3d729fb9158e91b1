// script_test.cpp - device scripts: which answer each call gets, call after call, through the bus.
#include "harness.h"

#include "script.h"

namespace {

// One call of a case. Its expected answer can depend on the calls before it, so the order of the
// steps matters.
struct Step {
    // Rules match the request without N: "02 41 05" meets the pattern "41 05".
    const char *start;    // N, then the request
    int32_t result;
    // Two length bytes, the data, then the sum of all before it modulo 256: 02 02 41 77 77 adds up
    // to 0x133, so 33 ends the frame. L2 is the data count less one. After a time-out only the
    // bytes read so far stand here: "frame 02 02 AA BB" promises three data bytes and sends two,
    // hence result 7.
    const char *received; // the reply frame as the host read it
};

struct Case {
    const char *name, *script;
    std::vector<Step> calls;
};

TEST(Script, EachCallGetsItsAnswer)
{
    const Case cases[] = {
        {"exact bytes, and echo for the rest", "41 05 -> reply 99\n",
         {{"02 41 05", 0, "00 00 99 99"}, {"02 41 06", 0, "01 01 41 06 49"}, {"01 41", 0, "00 00 41 41"}}},
        {"?? is one byte, * any rest, also none", "41 ?? -> reply 01\n42 * -> reply 02\n",
         {{"02 41 77", 0, "00 00 01 01"}, {"03 41 77 77", 0, "02 02 41 77 77 33"}, {"01 42", 0, "00 00 02 02"},
          {"04 42 01 02 03", 0, "00 00 02 02"}}},
        {"answers in turn, the last repeats", "41 -> reply 01, reply 02\n",
         {{"01 41", 0, "00 00 01 01"}, {"01 41", 0, "00 00 02 02"}, {"01 41", 0, "00 00 02 02"}}},
        {"a spent rule steps aside for a later one", "41 -> reply 01\n41 -> reply 02\n",
         {{"01 41", 0, "00 00 01 01"}, {"01 41", 0, "00 00 02 02"}, {"01 41", 0, "00 00 02 02"}}},
        {"the default", "41 -> reply 01\ndefault -> reply 0D, reply 0E\n",
         {{"01 42", 0, "00 00 0D 0D"}, {"01 41", 0, "00 00 01 01"}, {"01 43", 0, "00 00 0E 0E"}}},
        {"faults, and a new request after each time-out", "41 -> stall-request:3, stall-reply:2, frame 02 02 AA BB, bad-checksum, echo\n",
         {{"01 41", 3, ""}, {"01 41", 6, "00"}, {"01 41", 7, "02 02 AA BB"}, {"01 41", 8, "00 00 41 42"},
          {"01 41", 0, "00 00 41 41"}}},
        {"a reply whose L1 differs", "41 -> reply l1=20 01 02\n", {{"01 41", 0, "20 01 01 02 24"}}},
        {"comments, blanks and CR LF", "# a device\r\n\r\n  41 -> reply 01 # one byte\r\n",
         {{"01 41", 0, "00 00 01 01"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Script script;
        std::string error;
        // A script that does not parse ends the whole test, later cases included.
        ASSERT_TRUE(sim::parse_script(c.script, "test.device", script, error)) << error;
        // One device serves all calls of a case, since it keeps the place in each rule's answers;
        // a new one per call would give "reply 01" every time.
        sim::Device device(script);
        for (const Step &call : c.calls) {
            SCOPED_TRACE(call.start);
            const Outcome out = exchange(bytes(call.start), device);
            EXPECT_EQ(out.result, call.result);
            EXPECT_EQ(out.received, call.received);
        }
    }
}

} // namespace
