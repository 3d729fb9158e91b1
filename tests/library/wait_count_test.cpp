// wait_count_test.cpp - the waits' delay units and status reads counted, not timed: the library's
// own wait code linked here against a status register and a delay unit that only keep count.
#include "port_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// What the waits did, in order: 'D' a delay unit, 'R' a status read.
std::string g_log;
uint32_t g_reads = 0;
uint32_t g_ready_from = 0; // the status read (1-based) from which on the register shows g_bits
uint8_t g_bits = 0;

} // namespace

uint8_t read_port(uint16_t port)
{
    EXPECT_EQ(port, STATUS_PORT) << "a wait reads the status port only";
    g_log += 'R';
    return ++g_reads >= g_ready_from ? g_bits : uint8_t(~(STATUS_WRITE_READY | STATUS_READ_READY));
}

void write_port(uint16_t, uint8_t)
{
    ADD_FAILURE() << "a wait writes nothing";
}

void spin_delay(uint32_t units)
{
    g_log += std::string(units, 'D');
}

namespace {

TEST(Waits, DelayUnitsAndReadsCounted)
{
    const std::string burst(101, 'R');
    std::string timed_out = "DR" + burst; // a delay unit, the ignored read, the first burst
    for (int b = 0; b < 50; ++b)
        timed_out += "D" + burst; // a delay unit before each later burst
    struct Case {
        const char *name;
        uint8_t (*wait)();
        uint8_t bits;
        uint32_t ready_from; // 0: the bits show from the first read
        uint8_t result;
        std::string log;
    } cases[] = {
        {"ready at once: 1 unit, the ignored read and one more", wait_write_ready, 0xFF, 0, 0, "DRR"},
        {"the first read is ignored even when ready", wait_read_ready, STATUS_READ_READY, 1, 0, "DRR"},
        {"ready on the last read of the first burst", wait_write_ready, STATUS_WRITE_READY, 102, 0, "DR" + burst},
        {"ready on the first read of the second burst", wait_write_ready, STATUS_WRITE_READY, 103, 0,
         "DR" + burst + "DR"},
        {"ready on the very last read", wait_read_ready, 0xFF, 5152, 0, timed_out},
        {"never ready: 51 units and 5152 reads", wait_read_ready, 0x00, 0, 1, timed_out},
        {"the other bit does not count (write)", wait_write_ready, STATUS_READ_READY, 0, 1, timed_out},
        {"the other bit does not count (read)", wait_read_ready, STATUS_WRITE_READY, 0, 1, timed_out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        g_reads = 0;
        g_bits = c.bits;
        g_ready_from = c.ready_from;
        EXPECT_EQ(c.wait(), c.result);
        EXPECT_EQ(g_log.size(), c.log.size());
        EXPECT_EQ(g_log, c.log);
    }
    ASSERT_EQ(std::count(timed_out.begin(), timed_out.end(), 'D'), 51);
    ASSERT_EQ(std::count(timed_out.begin(), timed_out.end(), 'R'), 5152);
}

} // namespace
