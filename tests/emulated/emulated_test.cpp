// emulated_test.cpp - what only the emulated run can see of the shipped DLL: its tables, its
// imports answered one by one, its calling convention, and files it must refuse.
#include "emulated_host.h"

#include "fake_clock.h"
#include "harness.h"

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cstring>

namespace {

std::vector<uint8_t> patched(std::vector<uint8_t> file, size_t at, const std::vector<uint8_t> &with)
{
    std::copy(with.begin(), with.end(), file.begin() + long(at));
    return file;
}

// Where a byte string first stands in the file.
size_t find(const std::vector<uint8_t> &file, const std::string &text)
{
    const auto it = std::search(file.begin(), file.end(), text.begin(), text.end());
    return it == file.end() ? 0 : size_t(it - file.begin());
}

TEST(Emulated, ExportsAndImportsAreTheProducts)
{
    const PeImage &pe = shipped_dll().pe();
    ASSERT_EQ(pe.exports.size(), 1u);
    EXPECT_EQ(pe.exports[0].name, "fm_kestro");
    EXPECT_EQ(pe.exports[0].ordinal, 2u);
    std::vector<std::string> imports;
    for (const PeImport &i : pe.imports)
        imports.push_back(i.dll + "!" + i.name);
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, std::vector<std::string>{"KERNEL32.dll!GetLocalTime"});
}

// The stamp is GetLocalTime's answer, asked once a dated call and never otherwise, whatever else
// the SYSTEMTIME holds (seconds, milliseconds, the day of the week).
TEST(Emulated, StampIsGetLocalTimes)
{
    struct Case {
        const char *request, *zone;
        int64_t now;
        uint16_t milliseconds;
        unsigned asked;
        const char *sent;
    } cases[] = {
        {"01 72", "CET-1CEST,M3.5.0,M10.5.0/3", 1782900000, 0, 1, "06 06 72 00 0C 01 07 EA 07 83"}, // summer
        {"01 72", "NZST-12NZDT,M9.5.0,M4.1.0/3", 1798720200, 999, 1, "06 06 72 1E 01 01 01 EB 07 91"}, // next year
        {"01 72", "UTC0", 10413791999, 999, 1, "06 06 72 3B 17 1F 0C FB 08 FE"}, // 2299-12-31 23:59:59: year 0x08FB
        {"02 70 05", "UTC0", 1797252510, 500, 1, "07 07 70 05 30 0C 0E 0C EA 07 CA"},
        {"02 71 05", "UTC0", 1797252510, 0, 1, "07 07 71 05 30 0C 0E 0C EA 07 CB"},
        {"02 22 05", "UTC0", 1797252510, 0, 1, "07 07 22 05 30 0C 0E 0C EA 07 7C"},
        {"02 21 05", "UTC0", 1797252510, 0, 0, "01 01 21 05 28"},
        {"02 73 05", "UTC0", 1797252510, 0, 0, "01 01 73 05 7A"},
    };
    std::string error;
    const std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(shipped_file(), error);
    ASSERT_TRUE(dll) << error;
    const uint32_t fn = dll->fm_kestro(error);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.request) + " in " + c.zone + " at " + std::to_string(c.now));
        fix_clock(time_t(c.now), c.zone);
        dll->milliseconds = c.milliseconds;
        dll->local_time_calls = 0;
        sim::Device device;
        sim::Bus bus(device);
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {};
        const std::vector<uint8_t> request = bytes(c.request);
        std::copy(request.begin(), request.end(), buffer);
        EXPECT_EQ(call_emulated(*dll, fn, buffer, sizeof buffer, 0), KESTRO_OK);
        EXPECT_EQ(hex(bus.written()), c.sent);
        EXPECT_EQ(dll->local_time_calls, c.asked);
    }
    release_clock();
}

// Each of these is refused, or its call stopped, with one line that says why: never a hang or a crash.
TEST(Emulated, RefusesWhatItCannotRun)
{
    const std::vector<uint8_t> shipped = shipped_file();
    const PeImage &pe = shipped_dll().pe();
    const size_t pe_at = pe.u32(0x3C);
    std::string error;
    const size_t code = pe.file_offset(shipped_dll().fm_kestro(error) - pe.base);
    const size_t export_directory = pe.file_offset(pe.u32(uint32_t(pe_at) + 24 + 96));
    ASSERT_EQ(pe.imports.size(), 1u);
    const uint32_t local_time_slot = pe.base + pe.imports[0].slot_rva;

    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        const char *says; // in the line from loading, from the export check or from the call
    } cases[] = {
        {"cut short", std::vector<uint8_t>(shipped.begin(), shipped.begin() + 200), "outside the 200 bytes"},
        {"not a Windows executable", patched(shipped, 0, {'X'}), "no MZ header"},
        {"a 64-bit image", patched(shipped, pe_at + 4, {0x64, 0x86}), "machine 0x8664, not i386"},
        {"another import than the product's", patched(shipped, find(shipped, "GetLocalTime"), {'S', 'l', 'e', 'e', 'p', 0}),
         "imports KERNEL32.dll!Sleep, which is not KERNEL32.dll!GetLocalTime"},
        {"its import from another DLL", patched(shipped, find(shipped, "KERNEL32.dll"),
                                                {'U', 'S', 'E', 'R', '3', '2', '.', 'd', 'l', 'l', 0, 0}),
         "imports USER32.dll!GetLocalTime, which is not KERNEL32.dll!GetLocalTime"},
        {"fm_kestro not exported by name", patched(shipped, find(shipped, "fm_kestro"), {'f', 'm', '_', 'K'}),
         "fm_kestro is exported 0 times by name"},
        {"fm_kestro not ordinal 2", patched(shipped, export_directory + 16, {1}), "ordinal 2 0 times"},
        {"an instruction the emulator cannot run", patched(shipped, code, {0x0F, 0xFF}), "at EIP 0x"},
        {"a breakpoint", patched(shipped, code, {0xCC}), "interrupt 3 at EIP"},
        {"a 16-bit port read", patched(shipped, code, {0x66, 0xBA, 0x7A, 0x02, 0x66, 0xED}),
         "a 16-bit IN from port 0x27A"},
        {"a 32-bit port read", patched(shipped, code, {0x66, 0xBA, 0x7A, 0x02, 0xED}), "a 32-bit IN from port 0x27A"},
        {"a 16-bit port write", patched(shipped, code, {0x66, 0xBA, 0x78, 0x02, 0x66, 0xEF}),
         "a 16-bit OUT to port 0x278"},
        // push 0x10; call [GetLocalTime's slot]: a SYSTEMTIME where no memory is.
        {"GetLocalTime given no memory", patched(shipped, code, {0x68, 0x10, 0x00, 0x00, 0x00, 0xFF, 0x15,
                                                                 uint8_t(local_time_slot), uint8_t(local_time_slot >> 8),
                                                                 uint8_t(local_time_slot >> 16),
                                                                 uint8_t(local_time_slot >> 24)}),
         "GetLocalTime given 0x10, which is not writable"},
        {"a loop that never ends", patched(shipped, code, {0xEB, 0xFE}), "still running after 300 ms"},
        {"a loop on the status port", patched(shipped, code, {0x66, 0xBA, 0x7A, 0x02, 0xEC, 0xEB, 0xFD}),
         "more than 20000 port accesses in one call"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(c.file, why);
        const uint32_t fn = dll ? dll->fm_kestro(why) : 0;
        if (fn != 0) {
            dll->timeout_ms = 300;
            dll->max_accesses = 20000;
            sim::Device device;
            sim::Bus bus(device);
            dll->set_bus(&bus);
            uint8_t buffer[KESTRO_BUFFER_SIZE] = {1, 0x41};
            const EmulatedCall call = dll->call(fn, buffer, sizeof buffer, 0);
            why = call.error;
            // The bound is the number it names: the call stops at the first access past it.
            if (why.find("port accesses in one call") != std::string::npos) {
                EXPECT_EQ(call.port_accesses, 20001u);
            }
        }
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

// A port access with no device behind the bus stops the call; it never reads a made-up byte.
TEST(Emulated, NoDeviceNoPortAccess)
{
    std::string error;
    const std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(shipped_file(), error);
    ASSERT_TRUE(dll) << error;
    dll->set_bus(nullptr);
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {1, 0x41};
    const std::string said = dll->call(dll->fm_kestro(error), buffer, sizeof buffer, 0).error;
    EXPECT_EQ(said.rfind("IN from port 0x27A with no device on the bus at EIP 0x", 0), 0u) << said;
}

// The guard bytes the tables put around every buffer go into the emulated host and come back, so
// that a DLL that writes a byte before or past the caller's 256 fails the table's buffer check.
TEST(Emulated, StrayWritesAroundTheBufferAreSeen)
{
    std::string error;
    const std::vector<uint8_t> shipped = shipped_file();
    const PeImage &pe = shipped_dll().pe();
    const size_t code = pe.file_offset(shipped_dll().fm_kestro(error) - pe.base);
    const std::vector<uint8_t> pattern = guarded_buffer({});
    const struct {
        const char *name;
        int32_t at;   // from the buffer's first byte; 0 writes the byte it already holds
        const char *says; // "" where the check passes
    } cases[] = {
        {"no stray write", 0, ""},
        {"the byte before the buffer", -1, "buffer[-1] is "},
        {"the first guard byte", -int32_t(GUARD), "buffer[-32] is "},
        {"the byte past the buffer", KESTRO_BUFFER_SIZE, "buffer[256] is "},
        {"the last guard byte", KESTRO_BUFFER_SIZE + int32_t(GUARD) - 1, "buffer[287] is "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t start[] = {1, 0x41};
        const uint8_t value = c.at == 0 ? start[0] : uint8_t(pattern[size_t(int32_t(GUARD) + c.at)] ^ 0xFF);
        const uint32_t at = uint32_t(c.at);
        // mov eax,[esp+4]; mov byte [eax+at],value; xor eax,eax; ret 4
        const std::vector<uint8_t> stub = {0x8B, 0x44, 0x24, 0x04, 0xC6, 0x80, uint8_t(at), uint8_t(at >> 8),
                                           uint8_t(at >> 16), uint8_t(at >> 24), value, 0x31, 0xC0, 0xC2, 0x04, 0x00};
        std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(patched(shipped, code, stub), error);
        ASSERT_TRUE(dll) << error;
        const TablesCall tables(*dll, dll->fm_kestro(error));
        const std::vector<uint8_t> request(std::begin(start), std::end(start));
        const Outcome out = ::exchange(request, sim::Scenario{});
        EXPECT_EQ(out.result, KESTRO_OK);
        const testing::AssertionResult kept = buffer_is(out, request);
        if (*c.says == '\0') {
            EXPECT_TRUE(kept);
        } else {
            EXPECT_FALSE(kept);
            EXPECT_EQ(std::string(kept.message()).rfind(c.says, 0), 0u) << kept.message();
            EXPECT_NE(std::string(kept.message()).find("(a byte that should be untouched)"), std::string::npos);
        }
    }
}

// The run's own checks must catch a DLL that breaks the stdcall contract.
TEST(Emulated, ContractBreachesAreSeen)
{
    std::string error;
    const std::vector<uint8_t> shipped = shipped_file();
    const PeImage &pe = shipped_dll().pe();
    const uint32_t fm_kestro = shipped_dll().fm_kestro(error);
    const size_t code = pe.file_offset(fm_kestro - pe.base);
    // Its return, wherever it is in the first bytes: ret $4.
    const uint8_t ret_4[] = {0xC2, 0x04, 0x00};
    const auto ret4 = std::search(shipped.begin() + long(code), shipped.begin() + long(code) + 64, std::begin(ret_4),
                                  std::end(ret_4));
    ASSERT_NE(ret4, shipped.begin() + long(code) + 64) << "fm_kestro does not return with ret $4 near its start";
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        int32_t esp_moved;
        const char *clobbered;
    } cases[] = {
        {"the shipped DLL", shipped, 0, ""},
        {"a cdecl return", patched(shipped, size_t(ret4 - shipped.begin()), {0xC3, 0x90, 0x90}), -4, ""},
        {"EBX and EDI lost", patched(shipped, code, {0x31, 0xDB, 0x31, 0xFF, 0xC2, 0x04, 0x00}), 0, "EBX EDI"},
        {"EBX lost", patched(shipped, code, {0x31, 0xDB, 0xC2, 0x04, 0x00}), 0, "EBX"}, // xor ebx,ebx; ret 4
        {"ESI lost", patched(shipped, code, {0x31, 0xF6, 0xC2, 0x04, 0x00}), 0, "ESI"},
        {"EDI lost", patched(shipped, code, {0x31, 0xFF, 0xC2, 0x04, 0x00}), 0, "EDI"},
        {"EBP lost", patched(shipped, code, {0x31, 0xED, 0xC2, 0x04, 0x00}), 0, "EBP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(c.file, error);
        ASSERT_TRUE(dll) << error;
        sim::Device device;
        sim::Bus bus(device);
        dll->set_bus(&bus);
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {1, 0x41};
        const EmulatedCall call = dll->call(dll->fm_kestro(error), buffer, sizeof buffer, 0);
        EXPECT_EQ(call.error, "");
        EXPECT_EQ(call.esp_moved, c.esp_moved);
        EXPECT_EQ(call.clobbered, c.clobbered);
    }
}

// The checks every table call makes: a DLL that breaks the contract only on a failure path, or
// loses a register only there, fails the call that takes that path, which the failure names.
TEST(Emulated, EveryCallIsChecked)
{
    std::string error;
    const std::vector<uint8_t> shipped = shipped_file();
    const PeImage &pe = shipped_dll().pe();
    const size_t code = pe.file_offset(shipped_dll().fm_kestro(error) - pe.base);
    // mov eax,[esp+4]; cmp byte [eax+1],0x41; je ok; <failure path>; ok: xor eax,eax; ret 4
    const auto failing_path = [&](std::vector<uint8_t> failure) {
        std::vector<uint8_t> stub = {0x8B, 0x44, 0x24, 0x04, 0x80, 0x78, 0x01, 0x41, 0x74, uint8_t(failure.size())};
        stub.insert(stub.end(), failure.begin(), failure.end());
        stub.insert(stub.end(), {0x31, 0xC0, 0xC2, 0x04, 0x00});
        return patched(shipped, code, stub);
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        const char *says;
    } cases[] = {
        {"a cdecl return on the failure path", failing_path({0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}),
         "moved ESP by -4 bytes across a call that gave result 1"}, // mov eax,1; ret
        {"EBP lost on the failure path", failing_path({0x31, 0xED, 0xB8, 0x03, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00}),
         "callee-saved registers EBP across a call that gave result 3"}, // xor ebp,ebp; mov eax,3; ret 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EmulatedDll> dll = EmulatedDll::load(c.file, error);
        ASSERT_TRUE(dll) << error;
        const uint32_t fn = dll->fm_kestro(error);
        sim::Device device;
        sim::Bus bus(device);
        uint8_t good[KESTRO_BUFFER_SIZE] = {1, 0x41}, bad[KESTRO_BUFFER_SIZE] = {1, 0x42};
        EXPECT_EQ(call_emulated(*dll, fn, good, sizeof good, 0), 0); // the good path keeps the contract
        EXPECT_NONFATAL_FAILURE(call_emulated(*dll, fn, bad, sizeof bad, 0), c.says);
    }
}

} // namespace
