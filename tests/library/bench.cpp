// bench.cpp - figures for the notes: cost of a trapped access, of a delay unit, of a 16-byte exchange.
#include "bus.h"
#include "device.h"
#include "kestro.h"
#include "loader.h"
#include "port_link.h" // spin_delay and read_port, built from the library's sources with its flags

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    std::string error;
    const fm_kestro_fn fm_kestro = load_kestro(default_library_path(""), error);
    if (fm_kestro == nullptr) {
        std::fprintf(stderr, "kestro_bench: %s\n", error.c_str());
        return 1;
    }

    // One trapped status read, on its own.
    constexpr int READS = 20000;
    double access_us;
    {
        sim::Device device;
        sim::Bus bus(device);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < READS; ++i)
            (void)read_port(STATUS_PORT);
        access_us = seconds_since(start) * 1e6 / READS;
    }
    std::printf("trapped port access        %8.2f us\n", access_us);

    constexpr uint32_t UNITS = 2000;
    const auto delay_start = std::chrono::steady_clock::now();
    spin_delay(UNITS);
    const double delay_us = seconds_since(delay_start) * 1e6 / UNITS;
    std::printf("delay unit                 %8.2f us (spin_delay(%u) timed directly)\n", delay_us, UNITS);

    // A silent device: one wait that times out, 51 delay units and 5152 status reads.
    {
        sim::Scenario silent;
        silent.line = sim::Scenario::Line::Silent;
        sim::Device device(silent);
        sim::Bus bus(device);
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {1, 0x41};
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = fm_kestro(buffer);
        const double total_ms = seconds_since(start) * 1e3;
        const sim::BusEvent &run = bus.trace().front();
        std::printf("timed-out wait             %8.2f ms, %u status reads, result %d\n", total_ms, run.count, result);
    }

    // A 16-byte request echoed by the device, through the bus.
    constexpr int ROUNDS = 50;
    double total = 0;
    uint64_t accesses = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        sim::Device device;
        sim::Bus bus(device);
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {16, 0x41};
        for (int k = 2; k <= 16; ++k)
            buffer[k] = uint8_t(k);
        const auto start = std::chrono::steady_clock::now();
        if (fm_kestro(buffer) != KESTRO_OK)
            return 1;
        total += seconds_since(start);
        accesses = bus.accesses();
    }
    std::printf("16-byte echo exchange      %8.2f ms, %llu port accesses\n", total * 1e3 / ROUNDS,
                (unsigned long long)accesses);
    return 0;
}
