// stamp_zone_test.cpp - the date stamp at fixed instants and in fixed zones, with the clock supplied here.
#include "harness.h"

#include "fake_clock.h"

namespace {

constexpr time_t DEC_14_2026_1248 = 1797252510; // 12:48:30 UTC
constexpr time_t DEC_31_2026_2359 = 1798761599; // 23:59:59 UTC
constexpr time_t JUL_01_2026_1000 = 1782900000; // 10:00:00 UTC
constexpr time_t DEC_31_2026_1230 = 1798720200; // 12:30:00 UTC

// These are POSIX TZ rules, which need no zone database. Their sign counts west of UTC as
// positive, so CET-1 is one hour ahead.
constexpr const char *UTC = "UTC0";
constexpr const char *BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";      // +2 in summer
// Summer time runs from the last Sunday of September to the first Sunday of April, across the new
// year.
constexpr const char *AUCKLAND = "NZST-12NZDT,M9.5.0,M4.1.0/3";   // +13 in December

class Stamp : public testing::Test {
protected:
    void at(time_t now, const char *zone) { fix_clock(now, zone); }
    // Runs after a failed assertion too, so a fixed clock does not leak into the next test.
    void TearDown() override { release_clock(); }
};

TEST_F(Stamp, GoesOutInTheFrame)
{
    // The expected frame is N - 1 twice, the N bytes, then the low byte of the sum of all before
    // it. For "01 72" N grows to 7, hence 06 06, and the sum 0x1C5 leaves C5. For "01 70 99" the
    // seven bytes end at EA, so the year's high byte 07 is not sent.
    struct Case {
        const char *name, *zone;
        time_t now;
        const char *start, *sent;
    } cases[] = {
        // 48 12 14 12 EA 07: 12:48 on 14 December 2026.
        {"0x72 with N = 1 goes out as N = 7", UTC, DEC_14_2026_1248, "01 72", "06 06 72 30 0C 0E 0C EA 07 C5"},
        {"0x70 after its parameter", UTC, DEC_14_2026_1248, "02 70 05", "07 07 70 05 30 0C 0E 0C EA 07 CA"},
        {"0x71 after its parameter", UTC, DEC_14_2026_1248, "02 71 05", "07 07 71 05 30 0C 0E 0C EA 07 CB"},
        {"0x22 after its parameter", UTC, DEC_14_2026_1248, "02 22 05", "07 07 22 05 30 0C 0E 0C EA 07 7C"},
        {"0x21 unchanged", UTC, DEC_14_2026_1248, "02 21 05", "01 01 21 05 28"},
        {"0x23 unchanged", UTC, DEC_14_2026_1248, "02 23 05", "01 01 23 05 2A"},
        {"0x73 unchanged", UTC, DEC_14_2026_1248, "02 73 05", "01 01 73 05 7A"},
        {"a larger N is overwritten in place", UTC, DEC_14_2026_1248,
         "0A 70 01 02 03 04 05 06 07 08 09 AA BB CC DD EE FF",
         "0F 0F 70 01 30 0C 0E 0C EA 07 08 09 AA BB CC DD EE FF E2"},
        {"a smaller N stops short of the stamp's end", UTC, DEC_14_2026_1248, "01 70 99",
         "06 06 70 99 30 0C 0E 0C EA 55"},
        {"23:59 on 31 December", UTC, DEC_31_2026_2359, "01 72", "06 06 72 3B 17 1F 0C EA 07 EC"},
        {"daylight saving in summer", BERLIN, JUL_01_2026_1000, "01 72", "06 06 72 00 0C 01 07 EA 07 83"},
        {"ahead of UTC, already next year", AUCKLAND, DEC_31_2026_1230, "01 72", "06 06 72 1E 01 01 01 EB 07 91"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock must be fixed before the exchange, because the library reads it during the
        // call.
        at(c.now, c.zone);
        const Outcome out = exchange(c.start);
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_TRUE(out.request_ok);
        EXPECT_EQ(out.result, KESTRO_OK);
    }
}

// Checks what the caller finds in the buffer when the stamp was not sent. The library writes it
// before sending, so it survives both an empty frame and a send that fails.
TEST_F(Stamp, StaysInTheBuffer)
{
    at(DEC_14_2026_1248, UTC);
    // In the first row N - 1 is FF, and FF + FF leaves FE as the sum. The one-byte reply 15 lands
    // at index 2, just short of the stamp at index 3. In the second row the stall at the fourth
    // byte lets three out, and the parameter 05 stays at index 2.
    struct Case {
        const char *name, *start, *scenario;
        int32_t result;
        const char *sent, *buffer;
    } cases[] = {
        // 250 + 6 wraps N to 0: an empty frame, which the device answers with NAK.
        {"N = 250 wraps to 0", "FA 70", "echo", KESTRO_OK, "FF FF FE", "01 00 15 30 0C 0E 0C EA 07"},
        {"after a failure while sending", "02 70 05", "stall-request:4", KESTRO_SEND_BYTE, "07 07 70",
         "00 01 05 30 0C 0E 0C EA 07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = exchange(c.start, scenario(c.scenario));
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_TRUE(buffer_is(out, c.buffer));
    }
}

} // namespace
