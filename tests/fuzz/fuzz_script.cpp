// fuzz_script.cpp - libFuzzer target for the device script reader: scripts come from customers'
// PCs, so any text must be read or refused with its place, never crash; what is read must drive
// the device through whole exchanges.
#include "script.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::Script script;
    std::string error;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!sim::parse_script(text, "fuzz.device", script, error)) {
        if (error.compare(0, 12, "fuzz.device:") != 0) {
            std::fprintf(stderr, "fuzz_script: a refusal without its place: %s\n", error.c_str());
            std::abort();
        }
        for (unsigned char c : error)
            if (c < 0x20 || c >= 0x7F) { // a terminal shows the refusal as it is: anything else escaped
                std::fprintf(stderr, "fuzz_script: a refusal with the raw byte 0x%02X\n", c);
                std::abort();
            }
        return 0;
    }
    // Three request frames as a host sends them, each reply read as far as the device gives it: the
    // host's side done by hand with short waits, so that every answer's paths run.
    sim::Device device(script);
    const std::vector<std::vector<uint8_t>> frames = {{0x00, 0x00, 0x41, 0x41}, {0x01, 0x01, 0x41, 0x05, 0x48},
                                                      {0xFF, 0xFF, 0xFE}};
    auto wait_for = [&device](uint8_t bit) {
        for (int poll = 0; poll < 8; ++poll)
            if (device.read_status() & bit)
                return true;
        return false;
    };
    for (const std::vector<uint8_t> &frame : frames) {
        for (uint8_t byte : frame)
            if (wait_for(sim::DEVICE_WRITE_READY))
                device.write_data(byte);
        for (int byte = 0; byte < 300 && wait_for(sim::DEVICE_READ_READY); ++byte)
            (void)device.read_data();
    }
    return 0;
}
