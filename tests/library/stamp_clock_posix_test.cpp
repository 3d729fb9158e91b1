// stamp_clock_posix_test.cpp - the Linux library's clock can fail, unlike Windows' GetLocalTime:
// then the stamp is all zeros and the frame keeps its layout.
#include "harness.h"

#include "fake_clock.h"

#include <limits>

namespace {

TEST(StampClock, AFailingClockGivesTheZeroStamp)
{
    struct Case {
        const char *name;
        time_t now;
    } cases[] = {
        {"the clock fails", -1},
        {"the conversion fails", std::numeric_limits<time_t>::max()}, // beyond any struct tm year
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fix_clock(c.now, "UTC0");
        const Outcome out = exchange("01 72");
        EXPECT_EQ(out.sent, "06 06 72 00 00 00 00 00 00 7E");
        EXPECT_EQ(out.result, KESTRO_OK);
    }
    release_clock();
}

} // namespace
