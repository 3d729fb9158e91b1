// emulated_host.cpp - the shared test tables run against the shipped 32-bit DLL inside the emulator.
//
// The harness calls library() and sets up a sim::Bus per exchange; here library() enters the
// emulated DLL, the bus is served from its IN and OUT hooks instead of a trap, and GetLocalTime
// is answered from this program's time(), which fake_clock.cpp lets a test fix, in its TZ.
#include "emulated_host.h"

#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

namespace {

EmulatedDll *g_dll = nullptr;
uint32_t g_fm_kestro = 0;
sim::Bus *g_bus = nullptr;
std::string g_path;

// Every buffer the harness passes carries GUARD bytes on either side: they go in and come back too,
// so a stray write by the DLL shows in them as it would natively.
int32_t emulated_fm_kestro(uint8_t *buffer)
{
    return call_emulated(*g_dll, g_fm_kestro, buffer - GUARD, GUARD + KESTRO_BUFFER_SIZE + GUARD, GUARD);
}

} // namespace

int32_t call_emulated(EmulatedDll &dll, uint32_t fn, uint8_t *bytes, size_t size, size_t offset)
{
    dll.set_bus(g_bus);
    dll.now = [] { return int64_t(time(nullptr)); }; // this program's own time(), which a test can fix
    const EmulatedCall call = dll.call(fn, bytes, size, offset);
    EXPECT_EQ(call.error, "") << "the emulated call did not return";
    // Every call, on whatever path it ends: a DLL may keep the contract on one and break it on another.
    EXPECT_EQ(call.esp_moved, 0) << "fm_kestro moved ESP by " << call.esp_moved << " bytes across a call that gave "
                                 << "result " << call.result << ": it is not stdcall (a cdecl callee leaves -4)";
    EXPECT_EQ(call.clobbered, "") << "fm_kestro did not keep the callee-saved registers " << call.clobbered
                                  << " across a call that gave result " << call.result;
    return call.result;
}

TablesCall::TablesCall(EmulatedDll &dll, uint32_t fn) : dll_(g_dll), fn_(g_fm_kestro)
{
    g_dll = &dll;
    g_fm_kestro = fn;
}

TablesCall::~TablesCall()
{
    g_dll = dll_;
    g_fm_kestro = fn_;
}

EmulatedDll &shipped_dll()
{
    return *g_dll;
}

std::vector<uint8_t> shipped_file()
{
    std::ifstream in(g_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

fm_kestro_fn library()
{
    return emulated_fm_kestro;
}

namespace sim {
void install_trap(Bus *bus)
{
    g_bus = bus;
}
} // namespace sim

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv); // takes the --gtest_ options out
    // --recorder: the recorder, which may import more than the product (its tests: Recorder.*).
    const bool recorder = argc == 3 && std::string(argv[1]) == "--recorder";
    if (argc != 2 && !recorder) {
        std::fprintf(stderr, "usage: kestro_emulated [--recorder] PATH/Kestro.dll [--gtest_...]\n");
        return 64;
    }
    g_path = argv[argc - 1];
    const std::vector<uint8_t> file = shipped_file();
    std::string error;
    std::unique_ptr<EmulatedDll> dll =
        file.empty() ? nullptr
                     : EmulatedDll::load(file, error, recorder ? EmulatedDll::Imports::Recorder : EmulatedDll::Imports::Product);
    g_fm_kestro = dll ? dll->fm_kestro(error) : 0;
    if (g_fm_kestro == 0) {
        std::fprintf(stderr, "kestro_emulated: %s: %s\n", g_path.c_str(),
                     file.empty() ? "cannot be read (build it first: cmake --workflow --preset win32)" : error.c_str());
        return 1;
    }
    g_dll = dll.get();
    return RUN_ALL_TESTS();
}
