// emulated_dll.cpp - map a PE32 DLL into Unicorn, answer its imports, serve IN and OUT, call it as a stdcall host.
#include "emulated_dll.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// The emulated address space besides the image: import stubs, their data, a return address, the
// stack and the caller's buffer, each on pages of its own below the image.
constexpr uint32_t STUBS = 0x00010000;        // one 16-byte stub an import
constexpr uint32_t STUB_SIZE = 16;
constexpr uint32_t ERRNO_AT = 0x00011000;     // what _errno returns
constexpr uint32_t STATIC_TM = 0x00011010;    // _localtime64's own struct tm
constexpr uint32_t RETURN_TO = 0x00012000;    // where fm_kestro returns; the run stops there
constexpr uint32_t STACK = 0x00100000, STACK_SIZE = 0x00100000;
constexpr uint32_t STACK_TOP = STACK + STACK_SIZE - 0x100;
constexpr uint32_t BUFFER = 0x00300000, BUFFER_SIZE = 0x00010000;
constexpr uint32_t MSVCRT_HANDLE = 0x77C10000; // what GetModuleHandleW(L"msvcrt.dll") gives
constexpr uint32_t MSVCRT_EINVAL = 22;
constexpr int64_t LAST_MSVCRT_TIME = 32535215999; // 3000-12-31 23:59:59 UTC, msvcrt's _MAX__TIME64_T

// Callee-saved under the 32-bit Windows conventions, with values no code would make by chance.
const struct {
    int id;
    const char *name;
    uint32_t value;
} KEPT[] = {{UC_X86_REG_EBX, "EBX", 0x0B0B0B0B},
            {UC_X86_REG_ESI, "ESI", 0x5151A5A5},
            {UC_X86_REG_EDI, "EDI", 0xD1D15A5A},
            {UC_X86_REG_EBP, "EBP", 0xB9B9C3C3}};

// The stubs: where each import lives and how its stub returns (stdcall pops its arguments).
struct Answered {
    const char *dll, *name;
    uint16_t pops;
};
const Answered ANSWERS[] = {
    {"kernel32.dll", "GetModuleHandleW", 4},
    {"kernel32.dll", "GetProcAddress", 8},
    {"msvcrt.dll", "_errno", 0},
    {"msvcrt.dll", "_time64", 0},
    {"msvcrt.dll", "_localtime64", 0},
    {"msvcrt.dll", "_localtime64_s", 0}, // not imported: found through GetProcAddress
};
constexpr size_t LOOKED_UP_ONLY = 5; // ANSWERS from here on are only handed out by GetProcAddress

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
    return text;
}

} // namespace

uint32_t EmulatedDll::reg(int id) const
{
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void EmulatedDll::set_reg(int id, uint32_t value)
{
    uc_reg_write(uc_, id, &value);
}

uint32_t EmulatedDll::u32(uint32_t address) const
{
    uint8_t b[4] = {};
    uc_mem_read(uc_, address, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string EmulatedDll::text(uint32_t address, bool wide) const
{
    std::string out;
    const unsigned width = wide ? 2 : 1;
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t c[2] = {};
        if (uc_mem_read(uc_, address + i * width, c, width) != UC_ERR_OK || (c[0] == 0 && c[1] == 0))
            break;
        out += c[1] == 0 ? char(c[0]) : '?';
    }
    return out;
}

void EmulatedDll::stop(const std::string &why)
{
    if (stopped_.empty())
        stopped_ = why + " at EIP " + hex(reg(UC_X86_REG_EIP));
    uc_emu_stop(uc_);
}

std::unique_ptr<EmulatedDll> EmulatedDll::load(const std::vector<uint8_t> &file, bool offer_localtime64_s,
                                               std::string &error)
{
    std::unique_ptr<EmulatedDll> dll(new EmulatedDll);
    if (!dll->map(file, offer_localtime64_s, error))
        return nullptr;
    return dll;
}

EmulatedDll::~EmulatedDll()
{
    if (uc_ != nullptr)
        uc_close(uc_);
}

bool EmulatedDll::map(const std::vector<uint8_t> &file, bool offer_localtime64_s, std::string &error)
{
    offer_localtime64_s_ = offer_localtime64_s;
    now = [] { return int64_t(std::time(nullptr)); };
    if (!read_pe(file, pe_, error))
        return false;

    // Each import gets the stub of its name; an import that is not answered here is the DLL's fault.
    for (size_t i = 0; i < sizeof ANSWERS / sizeof ANSWERS[0]; ++i)
        stubs_.push_back({ANSWERS[i].name, STUBS + uint32_t(i) * STUB_SIZE});
    for (const PeImport &import : pe_.imports) {
        size_t i = 0;
        while (i < LOOKED_UP_ONLY && !(import.name == ANSWERS[i].name && lower(import.dll) == ANSWERS[i].dll))
            ++i;
        if (i == LOOKED_UP_ONLY) {
            error = "it imports " + import.dll + "!" + import.name +
                    ", which is none of the five clock and module calls the product may import";
            return false;
        }
        const uint32_t stub = stubs_[i].address;
        for (unsigned b = 0; b < 4; ++b)
            pe_.image[import.slot_rva + b] = uint8_t(stub >> (8 * b));
    }

    uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
    if (err != UC_ERR_OK) {
        error = std::string("the emulator does not start: ") + uc_strerror(err);
        return false;
    }
    std::vector<uint8_t> stubs(0x1000, 0xCC);
    for (size_t i = 0; i < stubs_.size(); ++i) {
        uint8_t *at = &stubs[i * STUB_SIZE];
        const uint16_t pops = ANSWERS[i].pops;
        if (pops == 0) {
            at[0] = 0xC3; // ret
        } else {
            at[0] = 0xC2; // ret imm16
            at[1] = uint8_t(pops);
            at[2] = uint8_t(pops >> 8);
        }
    }
    const uint8_t hlt = 0xF4;
    const bool mapped =
        uc_mem_map(uc_, pe_.base, pe_.image.size(), UC_PROT_ALL) == UC_ERR_OK &&
        uc_mem_write(uc_, pe_.base, pe_.image.data(), pe_.image.size()) == UC_ERR_OK &&
        uc_mem_map(uc_, STUBS, 0x1000, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
        uc_mem_write(uc_, STUBS, stubs.data(), stubs.size()) == UC_ERR_OK &&
        uc_mem_map(uc_, ERRNO_AT, 0x1000, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
        uc_mem_map(uc_, RETURN_TO, 0x1000, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
        uc_mem_write(uc_, RETURN_TO, &hlt, 1) == UC_ERR_OK &&
        uc_mem_map(uc_, STACK, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
        uc_mem_map(uc_, BUFFER, BUFFER_SIZE, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK;
    if (!mapped) {
        error = "the image at " + hex(pe_.base) + " overlaps the emulated host's own pages";
        return false;
    }

    uc_hook hook;
    auto on_stub = +[](uc_engine *, uint64_t address, uint32_t, void *self) {
        static_cast<EmulatedDll *>(self)->answer_import((address - STUBS) / STUB_SIZE);
    };
    auto on_in = +[](uc_engine *, uint32_t port, int size, void *self) -> uint32_t {
        EmulatedDll &dll = *static_cast<EmulatedDll *>(self);
        return dll.port_access("IN from", port, size) ? dll.bus_->in(uint16_t(port)) : 0xFF;
    };
    auto on_out = +[](uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
        EmulatedDll &dll = *static_cast<EmulatedDll *>(self);
        if (dll.port_access("OUT to", port, size))
            dll.bus_->out(uint16_t(port), uint8_t(value));
    };
    auto on_interrupt = +[](uc_engine *, uint32_t number, void *self) {
        static_cast<EmulatedDll *>(self)->stop("interrupt " + std::to_string(number));
    };
    const bool hooked =
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_stub), this, STUBS,
                    STUBS + 0x1000 - 1) == UC_ERR_OK &&
        uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(on_in), this, 1, 0, UC_X86_INS_IN) == UC_ERR_OK &&
        uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(on_out), this, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK &&
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0) == UC_ERR_OK;
    if (!hooked) {
        error = "the emulator refuses its hooks";
        return false;
    }
    return true;
}

// An IN or OUT the bus may serve: 8 bits wide, a device there, within the call's bound; else the
// call stops, saying which.
bool EmulatedDll::port_access(const char *what, uint32_t port, int size)
{
    if (size != 1)
        stop("a " + std::to_string(8 * size) + "-bit " + what + " port " + hex(port));
    else if (bus_ == nullptr)
        stop(std::string(what) + " port " + hex(port) + " with no device on the bus");
    else if (++accesses_ > max_accesses)
        stop("more than " + std::to_string(max_accesses) + " port accesses in one call");
    else
        return true;
    return false;
}

uint32_t EmulatedDll::fm_kestro(std::string &error) const
{
    uint32_t by_name = 0, by_ordinal = 0;
    int names = 0, ordinals = 0;
    for (const PeExport &e : pe_.exports) {
        if (e.name == "fm_kestro")
            ++names, by_name = e.rva;
        if (e.ordinal == 2)
            ++ordinals, by_ordinal = e.rva;
        if (e.name != "fm_kestro" && e.ordinal != 2) {
            error = "it exports " + (e.name.empty() ? "ordinal " + std::to_string(e.ordinal) : e.name) +
                    " beside fm_kestro";
            return 0;
        }
    }
    if (names != 1 || ordinals != 1) {
        error = "fm_kestro is exported " + std::to_string(names) + " times by name and ordinal 2 " +
                std::to_string(ordinals) + " times; each must be there once";
        return 0;
    }
    if (by_name != by_ordinal) {
        error = "fm_kestro by name (RVA " + hex(by_name) + ") and by ordinal 2 (RVA " + hex(by_ordinal) +
                ") are two addresses";
        return 0;
    }
    return pe_.base + by_name;
}

uint32_t EmulatedDll::local_time(uint32_t time_address, uint32_t tm_address)
{
    uint8_t raw[8] = {};
    uc_mem_read(uc_, time_address, raw, 8);
    int64_t t = 0;
    for (int i = 7; i >= 0; --i)
        t = int64_t(uint64_t(t) << 8 | raw[i]);
    std::tm local{};
    const time_t converted = time_t(t);
    tzset();
    if (t < 0 || t > LAST_MSVCRT_TIME || localtime_r(&converted, &local) == nullptr)
        return MSVCRT_EINVAL;
    // msvcrt's struct tm is nine 32-bit ints in the C order.
    const int fields[9] = {local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon,
                           local.tm_year, local.tm_wday, local.tm_yday, local.tm_isdst};
    uc_mem_write(uc_, tm_address, fields, sizeof fields);
    return 0;
}

// Runs before the stub's ret: reads the arguments above the return address and leaves the answer in EAX.
void EmulatedDll::answer_import(size_t index)
{
    if (index >= stubs_.size())
        return stop("a call into the stub page between stubs");
    const uint32_t esp = reg(UC_X86_REG_ESP);
    const std::string &name = stubs_[index].name;
    uint32_t eax = 0;
    if (name == "GetModuleHandleW") {
        eax = lower(text(u32(esp + 4), true)) == "msvcrt.dll" ? MSVCRT_HANDLE : 0;
    } else if (name == "GetProcAddress") {
        const std::string asked = text(u32(esp + 8), false);
        looked_up.push_back(asked);
        if (u32(esp + 4) == MSVCRT_HANDLE && asked == "_localtime64_s" && offer_localtime64_s_)
            eax = stubs_[LOOKED_UP_ONLY].address;
    } else if (name == "_errno") {
        eax = ERRNO_AT;
    } else if (name == "_time64") {
        const int64_t t = now();
        uint8_t raw[8];
        for (int i = 0; i < 8; ++i)
            raw[i] = uint8_t(uint64_t(t) >> (8 * i));
        if (u32(esp + 4) != 0)
            uc_mem_write(uc_, u32(esp + 4), raw, 8);
        eax = uint32_t(uint64_t(t));
        set_reg(UC_X86_REG_EDX, uint32_t(uint64_t(t) >> 32));
    } else if (name == "_localtime64") {
        const uint32_t failed = local_time(u32(esp + 4), STATIC_TM);
        uc_mem_write(uc_, ERRNO_AT, &failed, 4);
        eax = failed ? 0 : STATIC_TM;
    } else { // _localtime64_s(struct tm *, const __time64_t *)
        const uint32_t tm = u32(esp + 4), t = u32(esp + 8);
        eax = tm == 0 || t == 0 ? MSVCRT_EINVAL : local_time(t, tm);
        if (eax != 0)
            uc_mem_write(uc_, ERRNO_AT, &eax, 4);
    }
    set_reg(UC_X86_REG_EAX, eax);
}

EmulatedCall EmulatedDll::call(uint32_t fn, uint8_t *bytes, size_t size, size_t offset)
{
    EmulatedCall out;
    if (size > BUFFER_SIZE || offset >= size) {
        out.error = "a buffer of " + std::to_string(size) + " bytes does not fit the emulated host";
        return out;
    }
    uc_mem_write(uc_, BUFFER, bytes, size);
    for (const auto &r : KEPT)
        set_reg(r.id, r.value);
    // A stdcall host pushes the argument and calls: ESP then points at the return address.
    const uint32_t argument = BUFFER + uint32_t(offset), ret = RETURN_TO;
    uc_mem_write(uc_, STACK_TOP - 4, &argument, 4);
    uc_mem_write(uc_, STACK_TOP - 8, &ret, 4);
    set_reg(UC_X86_REG_ESP, STACK_TOP - 8);
    set_reg(UC_X86_REG_EFLAGS, 0x202); // direction flag clear, as the conventions require
    accesses_ = 0;
    stopped_.clear();

    // A watchdog that sleeps until the call ends or its time is up. Unicorn's own time-out polls
    // every 100 us from a thread of its own, which cost a fifth of the emulated run.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, late = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done; })) {
            late = true;
            uc_emu_stop(uc_);
        }
    });
    const uc_err err = uc_emu_start(uc_, fn, RETURN_TO, 0, 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    const uint32_t eip = reg(UC_X86_REG_EIP);
    if (!stopped_.empty())
        out.error = stopped_;
    else if (err != UC_ERR_OK)
        out.error = std::string(uc_strerror(err)) + " at EIP " + hex(eip);
    else if (late || eip != RETURN_TO)
        out.error = "still running after " + std::to_string(timeout_ms) + " ms, at EIP " + hex(eip);
    out.result = int32_t(reg(UC_X86_REG_EAX));
    out.esp_moved = int32_t(reg(UC_X86_REG_ESP) - STACK_TOP);
    for (const auto &r : KEPT)
        if (reg(r.id) != r.value)
            out.clobbered += out.clobbered.empty() ? r.name : std::string(" ") + r.name;
    out.port_accesses = accesses_;
    uc_mem_read(uc_, BUFFER, bytes, size);
    return out;
}
