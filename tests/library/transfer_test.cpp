// transfer_test.cpp - frames, time-outs, reply lengths and status polling, through the virtual bus.
#include "harness.h"

#include <numeric>

namespace {

constexpr uint32_t TIMEOUT_READS = 5152; // 1 ignored read + 51 bursts of 101

// With a device that is always ready each wait reads the status twice; the wait after the
// checksum and the first reply wait have no data byte between them, so they show as one run of 4.
std::vector<uint32_t> ready_polls(size_t n, size_t m)
{
    std::vector<uint32_t> runs(n + 4 + m + 3 - 1, 2);
    runs[n + 3] = 4;
    return runs;
}

TEST(Frames, BothWaysWithAnEchoingDevice)
{
    struct Case {
        const char *start, *sent, *received, *buffer;
    } cases[] = {
        {"00", "FF FF FE", "00 00 15 15", "01 00 15"}, // no command: the device answers NAK
        {"01 41", "00 00 41 41", "00 00 41 41", "01 00 41"},
        {"02 41 05", "01 01 41 05 48", "01 01 41 05 48", "02 00 41 05"},
        {"04 FF FF FF FF", "03 03 FF FF FF FF 02", "03 03 FF FF FF FF 02", "04 00 FF FF FF FF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        const Outcome out = exchange(c.start);
        EXPECT_EQ(out.result, KESTRO_OK);
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_EQ(out.received, c.received);
        EXPECT_TRUE(out.request_ok);
        EXPECT_TRUE(buffer_is(out, c.buffer));
        EXPECT_EQ(out.polls, ready_polls(bytes(c.start)[0], out.buffer()[0]));
        EXPECT_EQ(out.strays, 0u);
    }
}

TEST(Frames, LongestRequest)
{
    std::vector<uint8_t> start(256);
    std::iota(start.begin(), start.end(), uint8_t(0xFF)); // N = 255, then 00 01 .. FE
    const Outcome out = exchange(start);

    std::vector<uint8_t> frame = start;
    frame[0] = 0xFE;
    frame.insert(frame.begin(), 0xFE);
    frame.push_back(0x7D);
    EXPECT_EQ(out.sent, hex(frame));
    EXPECT_TRUE(out.request_ok);

    // The device echoes the 120 bytes a reply can hold.
    std::vector<uint8_t> reply{0x78, 0x00};
    for (size_t i = 1; i <= 120; ++i)
        reply.push_back(start[i]);
    EXPECT_EQ(out.result, KESTRO_OK);
    EXPECT_TRUE(buffer_is(out, reply));
    EXPECT_EQ(out.received.substr(out.received.size() - 2), "D2");
    EXPECT_EQ(out.polls, ready_polls(255, 120));
}

TEST(Failures, EveryTimeoutSiteAndABadChecksum)
{
    // Request 41 05 07 goes out as 02 02 41 05 07 51 and is echoed the same way.
    // Bytes past the status are checked untouched: the request's from index 2 or 3, the reply's so far.
    struct Case {
        const char *scenario;
        int32_t result;
        const char *sent, *received, *buffer;
        uint32_t last_polls; // status reads after the last data byte
    } cases[] = {
        {"stall-request:1", 1, "", "", "00 01", TIMEOUT_READS},
        {"stall-request:2", 2, "02", "", "00 01", TIMEOUT_READS},
        {"stall-request:3", 3, "02 02", "", "00 01", TIMEOUT_READS},
        {"stall-request:5", 3, "02 02 41 05", "", "00 01", TIMEOUT_READS},
        {"stall-request:6", 4, "02 02 41 05 07", "", "00 01", TIMEOUT_READS},
        {"stall-request:7", 5, "02 02 41 05 07 51", "", "00 01", TIMEOUT_READS},
        // The wait after the checksum (2 reads) runs straight into the first reply wait.
        {"stall-reply:1", 6, "02 02 41 05 07 51", "", "00 02 01", 2 + TIMEOUT_READS},
        {"stall-reply:2", 6, "02 02 41 05 07 51", "02", "00 02 01", TIMEOUT_READS},
        {"stall-reply:3", 7, "02 02 41 05 07 51", "02 02", "00 02 02", TIMEOUT_READS},
        {"stall-reply:5", 7, "02 02 41 05 07 51", "02 02 41 05", "00 02 02 05", TIMEOUT_READS},
        {"stall-reply:6", 8, "02 02 41 05 07 51", "02 02 41 05 07", "00 02 03 05 07", TIMEOUT_READS},
        {"bad-checksum", 8, "02 02 41 05 07 51", "02 02 41 05 07 52", "00 04 41 05 07", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        const Outcome out = exchange("03 41 05 07", scenario(c.scenario));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_EQ(out.received, c.received);
        EXPECT_TRUE(buffer_is(out, c.buffer));
        // A stalled device shows every status bit but the awaited one, which must not pass the wait.
        EXPECT_EQ(out.polls.back(), c.last_polls);
        EXPECT_EQ(out.strays, 0u);
    }
}

TEST(Replies, LengthRuleAndChecksumCoverage)
{
    // Each script is a reply frame the device sends whatever the request; `unread` bytes follow
    // the checksum the host should take.
    struct Case {
        const char *name;
        uint8_t l1, l2;
        size_t m;          // reply bytes the host should keep
        int checksum_fix;  // added to the correct checksum
        int32_t result;
    } cases[] = {
        {"L2 = 0", 0, 0, 1, 0, KESTRO_OK},
        {"L2 = 119", 119, 119, 120, 0, KESTRO_OK},
        {"L2 = 120 is cut to 100", 120, 120, 100, 0, KESTRO_OK},
        {"L2 = 255 is cut to 100", 255, 255, 100, 0, KESTRO_OK},
        {"L1 differs from L2", 0x10, 1, 2, 0, KESTRO_OK},
        {"wrong checksum", 1, 1, 2, 1, KESTRO_RECV_CHECKSUM},
        {"sum without L1 is wrong", 0x10, 1, 2, -0x10, KESTRO_RECV_CHECKSUM},
    };
    const std::vector<uint8_t> trailing{0xAA, 0xBB, 0xCC};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario s;
        s.script = {c.l1, c.l2};
        std::vector<uint8_t> expected{uint8_t(c.m), 0};
        for (size_t i = 0; i < c.m; ++i) {
            s.script.push_back(uint8_t(0x30 + i));
            expected.push_back(uint8_t(0x30 + i));
        }
        s.script.push_back(uint8_t(sum8(s.script) + c.checksum_fix));
        for (uint8_t b : trailing)
            s.script.push_back(b);

        const Outcome out = exchange("01 41", s);
        EXPECT_EQ(out.result, c.result);
        if (c.result == KESTRO_OK) {
            EXPECT_TRUE(buffer_is(out, expected));
        } else {
            expected[0] = 0;
            expected[1] = KESTRO_STATUS_BAD_CHECKSUM;
            EXPECT_TRUE(buffer_is(out, expected));
        }
        EXPECT_EQ(out.reply_sent, 2 + c.m + 1) << "the trailing bytes stay unread";
        EXPECT_EQ(out.polls.size(), 5 + (c.m + 3) - 1);
    }
}

TEST(Replies, ScenariosForLongAndMismatchedReplies)
{
    const Outcome longer = exchange("02 41 05", scenario("long-reply:200"));
    EXPECT_EQ(longer.result, KESTRO_OK);
    EXPECT_EQ(longer.buffer()[0], 100);
    EXPECT_EQ(longer.reply_size - longer.reply_sent, 101u) << "bytes 101 to 201 and the device's own sum stay unread";

    const Outcome mismatched = exchange("02 41 05", scenario("length-mismatch"));
    EXPECT_EQ(mismatched.result, KESTRO_OK);
    EXPECT_EQ(mismatched.received, "54 01 41 05 9B");
    EXPECT_TRUE(buffer_is(mismatched, "02 00 41 05"));
}

TEST(Bus, NothingBehindIt)
{
    // Every read 0xFF: each wait passes at once, the reply is taken as 100 bytes of 0xFF
    // and its sum 0x9A is not the 0xFF read as checksum.
    const Outcome absent = exchange("01 41", scenario("absent"));
    EXPECT_EQ(absent.result, KESTRO_RECV_CHECKSUM);
    EXPECT_EQ(absent.sent, "00 00 41 41");
    std::vector<uint8_t> expected{0x00, KESTRO_STATUS_BAD_CHECKSUM};
    expected.resize(102, 0xFF);
    EXPECT_TRUE(buffer_is(absent, expected));
    EXPECT_EQ(absent.polls, ready_polls(1, 100));

    // Every read 0x00: the first wait times out and nothing is written.
    const Outcome silent = exchange("01 41", scenario("silent"));
    EXPECT_EQ(silent.result, KESTRO_SEND_LENGTH1);
    EXPECT_EQ(silent.sent, "");
    EXPECT_TRUE(buffer_is(silent, "00 01"));
    EXPECT_EQ(silent.polls, std::vector<uint32_t>{TIMEOUT_READS});
}

TEST(Waits, ExactNumberOfStatusReads)
{
    // slow:K hides the ready bit from the first K status reads after each data byte.
    // The first read of a wait is ignored even when it shows the bit.
    struct Case {
        unsigned hidden;
        uint32_t reads; // in the first wait
        int32_t result;
    } cases[] = {
        {0, 2, KESTRO_OK},
        {1, 2, KESTRO_OK},
        {2, 3, KESTRO_OK},
        {101, 102, KESTRO_OK},  // last read of the first burst
        {102, 103, KESTRO_OK},  // first read of the second burst, after a delay unit
        {5151, 5152, KESTRO_OK}, // the very last read of the last burst
        {5152, 5152, KESTRO_SEND_LENGTH1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hidden);
        sim::Scenario s;
        s.ready_after = c.hidden;
        const Outcome out = exchange("01 41", s);
        EXPECT_EQ(out.result, c.result);
        ASSERT_FALSE(out.polls.empty());
        EXPECT_EQ(out.polls.front(), c.reads);
    }
}

} // namespace
