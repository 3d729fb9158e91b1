// stamp_test.cpp - the date stamp against the host program's own reading of the local time.
#include "harness.h"

namespace {

TEST(HostClock, StampIsTheHostsLocalTime)
{
    struct Case {
        const char *name, *start, *scenario;
        int32_t result;
        size_t at;   // frame index of the stamp; 0 when none goes out
        size_t sent; // bytes written to the device
    } cases[] = {
        {"0x22 after its parameter", "02 22 05", "echo", KESTRO_OK, 4, 11},
        {"0x70 after its parameter", "02 70 05", "echo", KESTRO_OK, 4, 11},
        {"0x71 after its parameter", "02 71 05", "echo", KESTRO_OK, 4, 11},
        {"0x72 alone goes out as N = 7", "01 72", "echo", KESTRO_OK, 3, 10},
        {"over a longer request, in place", "0A 70 01 02 03 04 05 06 07 08 09 0A", "echo", KESTRO_OK, 4, 19},
        {"0x21 unchanged", "02 21 05", "echo", KESTRO_OK, 0, 5},
        {"0x73 unchanged", "02 73 05", "echo", KESTRO_OK, 0, 5},
        {"N = 250 wraps to an empty frame", "FA 70", "echo", KESTRO_OK, 0, 3},
        {"kept in the buffer after a send failure", "02 70 05", "stall-request:4", KESTRO_SEND_BYTE, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stamp stamp;
        const Outcome out = exchange_within_a_minute(bytes(c.start), scenario(c.scenario), stamp);
        EXPECT_EQ(out.result, c.result);
        const std::vector<uint8_t> sent = bytes(out.sent);
        ASSERT_EQ(sent.size(), c.sent);
        if (c.at != 0) {
            EXPECT_EQ(sent[0], uint8_t(bytes(c.start)[0] + 6 - 1)) << "N grows by 6";
            EXPECT_EQ(hex({sent.begin() + long(c.at), sent.begin() + long(c.at) + 6}), hex({stamp.begin(), stamp.end()}));
        }
        // The rest, to the byte: the frame, the buffer and the bytes around it.
        EXPECT_EQ(check_call(out.call(), stamp), "");
    }
}

} // namespace
