// bench.cpp - figures for the notes: cost of a trapped access, of a delay unit, of a 16-byte exchange,
// and a soak's peak memory and the time its outputs (all, or the failing calls' alone) cost, by kestro beside it.
#include "bus.h"
#include "device.h"
#include "kestro.h"
#include "loader.h"
#include "port_link.h" // spin_delay and read_port, built from the library's sources with its flags

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

extern char **environ;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Ran {
    double seconds;
    double cpu_seconds; // the child's own, user and system: what other work on the machine leaves alone
    long peak_kb;       // the child's peak resident memory
};

// kestro beside this program with `args`, its output to /dev/null, in a scratch folder.
Ran run_kestro(const std::string &folder, std::vector<std::string> args)
{
    args.insert(args.begin(), default_library_path("").substr(0, default_library_path("").rfind('/') + 1) + "kestro");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return {0, 0, 0};
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds_since(start), seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// A soak with every output on (the report as JSON lines, the recording, the dump), and one with the
// failing calls' files alone (the pre-trigger, which keeps nothing of a run that never fails), against
// the same soak with none: peak memory at 2,000 and 20,000 calls, and the time ratios, each the
// median of paired runs in the children's own CPU time, the three runs of a round one after another,
// in turns the other way round.
void soak_figures()
{
    char folder[] = "/tmp/kestro-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return;
    const auto outputs = [&](const char *calls) {
        std::remove((std::string(folder) + "/soak.device").c_str());
        return run_kestro(folder, {"--json", "--repeat", calls, "--record", "soak.device", "--vcd", "soak.vcd", "41", "05"});
    };
    const auto pre_trigger = [&](const char *calls) {
        std::remove((std::string(folder) + "/failed.device").c_str());
        return run_kestro(folder, {"--repeat", calls, "--failed-record", "failed.device", "--failed-vcd", "failed.vcd",
                                   "41", "05"});
    };
    const Ran small = outputs("2000"), large = outputs("20000");
    std::printf("soak, every output on      %8ld KB peak at 2,000 calls, %ld KB at 20,000 (%+.1f %%)\n", small.peak_kb,
                large.peak_kb, 100.0 * double(large.peak_kb - small.peak_kb) / double(small.peak_kb));
    constexpr int ROUNDS = 7;
    std::vector<double> every, failing;
    for (int round = 0; round < ROUNDS; ++round) {
        Ran with, kept, without;
        if (round % 2 == 0) {
            with = outputs("2000");
            kept = pre_trigger("2000");
            without = run_kestro(folder, {"--repeat", "2000", "41", "05"});
        } else {
            without = run_kestro(folder, {"--repeat", "2000", "41", "05"});
            kept = pre_trigger("2000");
            with = outputs("2000");
        }
        every.push_back(with.cpu_seconds / without.cpu_seconds);
        failing.push_back(kept.cpu_seconds / without.cpu_seconds);
    }
    const auto median = [](std::vector<double> ratios) {
        std::sort(ratios.begin(), ratios.end());
        return ratios[ratios.size() / 2];
    };
    std::printf("soak, the outputs' time    %8.2f x the soak without them (CPU time, median of %d paired 2,000-call runs)\n",
                median(every), ROUNDS);
    std::printf("soak, the pre-trigger's    %8.2f x the soak without outputs (--failed-record and --failed-vcd "
                "alone, the same rounds)\n",
                median(failing));
    for (const char *name : {"/soak.device", "/soak.vcd", "/soak.gtkw", "/failed.device", "/failed.vcd", "/failed.gtkw"})
        std::remove((std::string(folder) + name).c_str());
    rmdir(folder);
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
    soak_figures();
    return 0;
}
