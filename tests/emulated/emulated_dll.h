// emulated_dll.h - the shipped 32-bit Kestro.dll run inside a CPU emulator (Unicorn), on any kernel.
#ifndef KESTRO_TEST_EMULATED_DLL_H
#define KESTRO_TEST_EMULATED_DLL_H

#include "bus.h"
#include "pe_image.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct uc_struct;

struct EmulatedCall {
    int32_t result = -1;
    std::string error;         // why the call did not return normally; empty when it did
    int32_t esp_moved = 0;     // after the return, against before the argument was pushed: 0 for stdcall
    std::string clobbered;     // callee-saved registers the call did not keep, e.g. "EBX ESI"
    uint64_t port_accesses = 0;
};

class EmulatedDll {
public:
    // The machine: the image mapped at its base, its imports answered by stubs here, IN and OUT
    // served by the bus that is set. The product may import GetLocalTime alone; the recorder also
    // what it needs of files, the environment, its own file name, the clock and the debugger.
    // Any other is refused.
    enum class Imports { Product, Recorder };
    static std::unique_ptr<EmulatedDll> load(const std::vector<uint8_t> &file, std::string &error,
                                             Imports allowed = Imports::Product);
    ~EmulatedDll();
    EmulatedDll(const EmulatedDll &) = delete;
    EmulatedDll &operator=(const EmulatedDll &) = delete;

    const PeImage &pe() const { return pe_; }
    // fm_kestro's address, found by name and by ordinal 2 in the export table; 0 with a reason if
    // either is missing, doubled or they differ, or if there is any other export.
    uint32_t fm_kestro(std::string &error) const;

    // Calls fn(buffer) as a stdcall host does: copies `size` bytes into the emulated host, pushes the
    // address of the one at `offset`, calls, and copies them all back. Bounded: a call that makes
    // more port accesses than any exchange can, or runs too long, is stopped and reported.
    EmulatedCall call(uint32_t fn, uint8_t *bytes, size_t size, size_t offset);
    // The loader's part: DllMain(base, DLL_PROCESS_ATTACH, 0), as Windows calls it; its result is TRUE.
    EmulatedCall attach();

    // The bounds. An exchange's longest possible call, every one of its 382 waits timed out, makes
    // under 2,000,000 port accesses; the time is a last resort against a loop without them.
    uint64_t max_accesses = 4000000;
    uint64_t timeout_ms = 300000;

    void set_bus(sim::Bus *bus) { bus_ = bus; }
    // The calendar time GetLocalTime answers, in the process's zone (TZ), with these milliseconds.
    std::function<int64_t()> now;
    uint16_t milliseconds = 0;
    unsigned local_time_calls = 0;

    // The recorder's world: its environment, the files it opens (this machine's, by the name it
    // gives), what it writes to stderr and through OutputDebugString. QueryPerformanceCounter
    // stands still, a fixed emulated clock.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string stderr_text, debug_text;
    // The file GetModuleFileNameA names for the DLL's own module; "" where it names none.
    std::string module_path;
    // GetLastError's answer, as the file calls set it; where set, WriteFile to a file fails as on
    // a full disk. FormatMessageA's text of each code the calls set, Windows' own (English).
    uint32_t last_error = 0;
    bool disk_full = false;
    std::map<uint32_t, std::string> messages = {
        {0, "The operation completed successfully."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {19, "The media is write protected."},
        {112, "There is not enough space on the disk."},
        {183, "Cannot create a file when that file already exists."},
        {206, "The filename or extension is too long."},
        {1117, "The request could not be performed because of an I/O device error."}};

private:
    EmulatedDll() = default;
    bool map(const std::vector<uint8_t> &file, std::string &error, Imports allowed);
    void answer_import(size_t index);
    void answer_file_import(const std::string &name);
    EmulatedCall enter(uint32_t fn, const std::vector<uint32_t> &arguments);
    uint32_t argument(unsigned k) const; // the stub's k-th argument, from 0
    std::string text_at(uint32_t address) const;
    void stop(const std::string &why);
    bool port_access(const char *what, uint32_t port, int size);
    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    uint32_t u32(uint32_t address) const;

    struct Stub {
        std::string name;
        uint32_t address;
    };

    uc_struct *uc_ = nullptr;
    PeImage pe_;
    std::vector<Stub> stubs_;
    sim::Bus *bus_ = nullptr;
    uint64_t accesses_ = 0;
    std::string stopped_; // why the running call was stopped
    std::vector<int> files_; // file descriptors by handle - FIRST_HANDLE; -1 once closed
};

#endif
