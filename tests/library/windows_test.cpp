// windows_test.cpp - what a Windows host sees: the export by name and by ordinal, loaded with LoadLibrary.
#include "harness.h"

#include "bus.h"
#include "call_kestro.h"

#include <windows.h>

namespace {

TEST(Windows, FoundByNameAndByOrdinal)
{
    library(); // loaded with LoadLibrary by name, as the other tests do
    HMODULE module = GetModuleHandleA(KESTRO_LIBRARY);
    ASSERT_NE(module, nullptr);
    FARPROC by_name = GetProcAddress(module, "fm_kestro");
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(2));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_ordinal, by_name);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);

    // One exchange through the ordinal.
    const auto fm_kestro = reinterpret_cast<fm_kestro_fn>(reinterpret_cast<void *>(by_ordinal));
    sim::Device device;
    sim::Bus bus(device);
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
    EXPECT_EQ(call_kestro(fm_kestro, buffer), KESTRO_OK);
    EXPECT_EQ(hex(bus.written()), "01 01 41 05 48");
    EXPECT_EQ(hex(std::vector<uint8_t>(buffer, buffer + 4)), "02 00 41 05");
}

} // namespace
