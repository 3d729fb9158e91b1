// windows_test.cpp - what a Windows host sees: the export by name and by ordinal, and the stamp in its local time.
#include "harness.h"

#include "bus.h"

#include <windows.h>

#include <ctime>

namespace {

// Both lookups must lead to the same function. Ordinal 2 is part of the interface, as a host may
// bind by number alone, and ordinal 1 must stay empty.
TEST(Windows, FoundByNameAndByOrdinal)
{
    library(); // loaded by name, as the other tests do
    // Finds only a module already in the process and loads nothing, hence the call to library()
    // first.
    HMODULE module = GetModuleHandleA(KESTRO_LIBRARY);
    ASSERT_NE(module, nullptr);
    FARPROC by_name = GetProcAddress(module, "fm_kestro");
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(2));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_ordinal, by_name);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);

    // One exchange through the ordinal.
    const auto fm_kestro = reinterpret_cast<fm_kestro_fn>(reinterpret_cast<void *>(by_ordinal));
    sim::Device device;
    sim::Bus bus(device);
    // The first byte counts the request bytes after it: two, 41 and 05.
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
    EXPECT_EQ(fm_kestro(buffer), KESTRO_OK);
    // The last byte is the sum of those before it: 01 + 01 + 41 + 05 = 48 in hex.
    EXPECT_EQ(hex(bus.written()), "01 01 41 05 48");
    EXPECT_EQ(hex(std::vector<uint8_t>(buffer, buffer + 4)), "02 00 41 05");
}

// Minute, hour, day, month, then the year in two bytes, low one first: 2024 is 07E8 and gives E8
// 07. The C library counts months from 0 and years from 1900, hence the additions.
std::vector<uint8_t> stamp_of(time_t now)
{
    std::tm local;
    EXPECT_EQ(localtime_s(&local, &now), 0);
    const unsigned year = unsigned(local.tm_year + 1900);
    return {uint8_t(local.tm_min), uint8_t(local.tm_hour), uint8_t(local.tm_mday), uint8_t(local.tm_mon + 1),
            uint8_t(year & 0xFF), uint8_t(year >> 8)};
}

TEST(Windows, StampIsTheHostsLocalTime)
{
    struct Case {
        const char *start;
        size_t at; // frame index of the stamp
    } cases[] = {{"02 22 05", 4}, {"02 70 05", 4}, {"02 71 05", 4}, {"01 72", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        // The stamp holds minutes, and the minute may turn during the exchange, so the time is
        // taken on both sides of it and either is accepted.
        const std::vector<uint8_t> before = stamp_of(time(nullptr));
        const Outcome out = exchange(c.start);
        const std::vector<uint8_t> after = stamp_of(time(nullptr));
        EXPECT_EQ(out.result, KESTRO_OK);
        EXPECT_TRUE(out.request_ok);
        const std::vector<uint8_t> sent = bytes(out.sent);
        // Up to the stamp, its 6 bytes, and one closing byte.
        ASSERT_EQ(sent.size(), c.at + 6 + 1);
        // The frame's first byte is one less than the request's length, stamp included: 02 22 05
        // gives 2 + 6 - 1 = 7.
        EXPECT_EQ(sent[0], bytes(c.start)[0] + 6 - 1);
        const std::vector<uint8_t> stamp(sent.begin() + long(c.at), sent.begin() + long(c.at) + 6);
        EXPECT_TRUE(stamp == before || stamp == after) << hex(stamp) << " is neither " << hex(before) << " nor "
                                                       << hex(after);
    }
}

} // namespace
