// emulated_dll.cpp - map a PE32 DLL into Unicorn, answer its imports, serve IN and OUT, call it as a stdcall host.
#include "emulated_dll.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// The emulated address space besides the image: import stubs, a return address, the stack and the
// caller's buffer, each on pages of its own below the image.
constexpr uint32_t STUBS = 0x00010000;        // one 16-byte stub an import
constexpr uint32_t STUB_SIZE = 16;
constexpr uint32_t RETURN_TO = 0x00012000;    // where fm_kestro returns; the run stops there
// Unicorn 2.0.1 tracks no dirty pages, so every store to its RAM asks whether it overwrote code.
// Where the store's 4 MiB of Unicorn's RAM (blocks laid end to end in the order they are mapped)
// hold code, it searches their code table too, which doubles its cost: so the stack, where the
// delay loop stores once an iteration, is mapped first and fills its 4 MiB alone.
constexpr uint32_t CODE_TABLE_SPAN = 0x00400000;
constexpr uint32_t STACK = 0x00100000, STACK_SIZE = CODE_TABLE_SPAN;
constexpr uint32_t STACK_TOP = STACK + STACK_SIZE - 0x100;
constexpr uint32_t BUFFER = 0x00600000, BUFFER_SIZE = 0x00010000;

// Callee-saved under the 32-bit Windows conventions, with values no code would make by chance.
const struct {
    int id;
    const char *name;
    uint32_t value;
} KEPT[] = {{UC_X86_REG_EBX, "EBX", 0x0B0B0B0B},
            {UC_X86_REG_ESI, "ESI", 0x5151A5A5},
            {UC_X86_REG_EDI, "EDI", 0xD1D15A5A},
            {UC_X86_REG_EBP, "EBP", 0xB9B9C3C3}};

// The imports answered here, and how each stub returns (stdcall pops the arguments). The product
// may have the first alone; the recorder the rest too.
struct Answered {
    const char *dll, *name;
    uint16_t pops;
};
const Answered ANSWERS[] = {
    {"kernel32.dll", "GetLocalTime", 4},
    {"kernel32.dll", "QueryPerformanceCounter", 4},
    {"kernel32.dll", "QueryPerformanceFrequency", 4},
    {"kernel32.dll", "GetEnvironmentVariableA", 12},
    {"kernel32.dll", "CreateFileA", 28},
    {"kernel32.dll", "ReadFile", 20},
    {"kernel32.dll", "WriteFile", 20},
    {"kernel32.dll", "SetFilePointer", 16},
    {"kernel32.dll", "GetFileSize", 8},
    {"kernel32.dll", "CloseHandle", 4},
    {"kernel32.dll", "GetStdHandle", 4},
    {"kernel32.dll", "OutputDebugStringA", 4},
    {"kernel32.dll", "GetModuleFileNameA", 12},
    {"kernel32.dll", "GetLastError", 0},
    {"kernel32.dll", "FormatMessageA", 28},
};
constexpr uint32_t STDERR_HANDLE = 0x10, FIRST_HANDLE = 0x100, INVALID_HANDLE = 0xFFFFFFFF;
constexpr size_t ANSWERED = sizeof ANSWERS / sizeof ANSWERS[0];

// The Windows error a failed file call of this machine's gives, as Windows gives it: a folder of
// the path missing is ERROR_PATH_NOT_FOUND, a folder opened as a file ERROR_ACCESS_DENIED.
uint32_t windows_error(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return 3; // ERROR_PATH_NOT_FOUND (a missing file itself is told apart where it is opened)
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5; // ERROR_ACCESS_DENIED
    case EBADF:
        return 6; // ERROR_INVALID_HANDLE
    case EROFS:
        return 19; // ERROR_WRITE_PROTECT
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    case ENAMETOOLONG:
        return 206; // ERROR_FILENAME_EXCED_RANGE
    default:
        return 1117; // ERROR_IO_DEVICE
    }
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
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

void EmulatedDll::stop(const std::string &why)
{
    if (stopped_.empty())
        stopped_ = why + " at EIP " + hex(reg(UC_X86_REG_EIP));
    uc_emu_stop(uc_);
}

std::unique_ptr<EmulatedDll> EmulatedDll::load(const std::vector<uint8_t> &file, std::string &error, Imports allowed)
{
    std::unique_ptr<EmulatedDll> dll(new EmulatedDll);
    if (!dll->map(file, error, allowed))
        return nullptr;
    return dll;
}

EmulatedDll::~EmulatedDll()
{
    if (uc_ != nullptr)
        uc_close(uc_);
    for (int fd : files_)
        if (fd >= 0)
            close(fd);
}

bool EmulatedDll::map(const std::vector<uint8_t> &file, std::string &error, Imports allowed)
{
    now = [] { return int64_t(std::time(nullptr)); };
    if (!read_pe(file, pe_, error))
        return false;

    // Each import gets the stub of its name; an import that is not answered here is the DLL's fault.
    for (size_t i = 0; i < ANSWERED; ++i)
        stubs_.push_back({ANSWERS[i].name, STUBS + uint32_t(i) * STUB_SIZE});
    for (const PeImport &import : pe_.imports) {
        size_t i = 0;
        while (i < ANSWERED && !(import.name == ANSWERS[i].name && lower(import.dll) == ANSWERS[i].dll))
            ++i;
        if (allowed == Imports::Product && i != 0) {
            error = "it imports " + import.dll + "!" + import.name +
                    ", which is not KERNEL32.dll!GetLocalTime, the one call the product may import";
            return false;
        }
        if (i == ANSWERED) {
            error = "it imports " + import.dll + "!" + import.name + ", which no Kestro DLL may import";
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
        uc_mem_map(uc_, STACK, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK && // first: see STACK
        uc_mem_map(uc_, pe_.base, pe_.image.size(), UC_PROT_ALL) == UC_ERR_OK &&
        uc_mem_write(uc_, pe_.base, pe_.image.data(), pe_.image.size()) == UC_ERR_OK &&
        uc_mem_map(uc_, STUBS, 0x1000, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
        uc_mem_write(uc_, STUBS, stubs.data(), stubs.size()) == UC_ERR_OK &&
        uc_mem_map(uc_, RETURN_TO, 0x1000, UC_PROT_READ | UC_PROT_EXEC) == UC_ERR_OK &&
        uc_mem_write(uc_, RETURN_TO, &hlt, 1) == UC_ERR_OK &&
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

// Runs before the stub's ret: reads the argument above the return address and answers as
// GetLocalTime(SYSTEMTIME *) does, from `now` in this process's zone (TZ).
void EmulatedDll::answer_import(size_t index)
{
    if (index >= stubs_.size())
        return stop("a call into the stub page between stubs");
    if (stubs_[index].name != "GetLocalTime")
        return answer_file_import(stubs_[index].name);
    const uint32_t into = argument(0);
    const time_t t = time_t(now());
    std::tm local{};
    tzset();
    if (localtime_r(&t, &local) == nullptr)
        return stop("GetLocalTime asked at " + std::to_string(t) + ", which has no local time");
    // SYSTEMTIME: eight WORDs, year first, month from 1, then the day of the week.
    const uint16_t fields[8] = {uint16_t(local.tm_year + 1900), uint16_t(local.tm_mon + 1), uint16_t(local.tm_wday),
                                uint16_t(local.tm_mday),        uint16_t(local.tm_hour),    uint16_t(local.tm_min),
                                uint16_t(local.tm_sec),         uint16_t(milliseconds)};
    uint8_t raw[16];
    for (unsigned i = 0; i < 8; ++i) {
        raw[2 * i] = uint8_t(fields[i]);
        raw[2 * i + 1] = uint8_t(fields[i] >> 8);
    }
    if (uc_mem_write(uc_, into, raw, sizeof raw) != UC_ERR_OK)
        return stop("GetLocalTime given " + hex(into) + ", which is not writable");
    ++local_time_calls;
}

uint32_t EmulatedDll::argument(unsigned k) const
{
    return u32(reg(UC_X86_REG_ESP) + 4 + 4 * k); // above the return address
}

std::string EmulatedDll::text_at(uint32_t address) const
{
    std::string text;
    char c;
    while (text.size() < 4096 && uc_mem_read(uc_, address + uint32_t(text.size()), &c, 1) == UC_ERR_OK && c != '\0')
        text += c;
    return text;
}

// The recorder's calls of KERNEL32, each as Windows answers it, against this machine's files.
void EmulatedDll::answer_file_import(const std::string &name)
{
    uint32_t result = 0;
    const auto fd_of = [&](uint32_t handle) {
        return handle >= FIRST_HANDLE && handle - FIRST_HANDLE < files_.size() ? files_[handle - FIRST_HANDLE] : -1;
    };
    const auto put32 = [&](uint32_t address, uint32_t value) {
        if (address != 0)
            uc_mem_write(uc_, address, &value, 4);
    };
    if (name == "QueryPerformanceCounter" || name == "QueryPerformanceFrequency") {
        const uint64_t value = name == "QueryPerformanceCounter" ? 0 : 1000000; // a clock that stands still
        uc_mem_write(uc_, argument(0), &value, 8);
        result = 1;
    } else if (name == "GetEnvironmentVariableA") {
        const std::string wanted = text_at(argument(0));
        const uint32_t into = argument(1), size = argument(2);
        for (const auto &[key, value] : environment)
            if (key == wanted) {
                result = uint32_t(value.size()) + (value.size() < size ? 0 : 1);
                if (value.size() < size)
                    uc_mem_write(uc_, into, value.c_str(), value.size() + 1);
            }
    } else if (name == "CreateFileA") {
        const uint32_t access = argument(1), disposition = argument(4);
        const int flags = (access & 0x40000000 ? O_WRONLY : O_RDONLY) | (disposition == 4 /* OPEN_ALWAYS */ ? O_CREAT : 0);
        if (disposition != 3 /* OPEN_EXISTING */ && disposition != 4)
            return stop("CreateFileA asked for disposition " + std::to_string(disposition));
        const std::string path = text_at(argument(0));
        struct stat info;
        const bool existed = stat(path.c_str(), &info) == 0;
        int fd = open(path.c_str(), flags, 0666);
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) { // Windows opens no folder as a file
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
        if (fd < 0) {
            // Not there, in a folder that is: the file itself is missing.
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            last_error = errno == ENOENT && stat(folder.c_str(), &info) == 0 ? 2 /* ERROR_FILE_NOT_FOUND */
                                                                                : windows_error(errno);
            result = INVALID_HANDLE;
        } else {
            // Success sets it too: OPEN_ALWAYS of a file that was there is ERROR_ALREADY_EXISTS.
            last_error = disposition == 4 && existed ? 183 : 0;
            result = FIRST_HANDLE + uint32_t(files_.size());
            files_.push_back(fd);
        }
    } else if (name == "ReadFile" || name == "WriteFile") {
        const uint32_t handle = argument(0), at = argument(1), count = argument(2);
        std::vector<char> bytes(count);
        ssize_t done = -1;
        if (name == "ReadFile" && fd_of(handle) >= 0) {
            done = read(fd_of(handle), bytes.data(), count);
            if (done > 0)
                uc_mem_write(uc_, at, bytes.data(), size_t(done));
        } else if (name == "WriteFile") {
            uc_mem_read(uc_, at, bytes.data(), count);
            if (handle == STDERR_HANDLE)
                stderr_text.append(bytes.data(), count), done = count;
            else if (fd_of(handle) >= 0 && disk_full)
                errno = ENOSPC;
            else if (fd_of(handle) >= 0)
                done = write(fd_of(handle), bytes.data(), count);
            else
                errno = EBADF;
        } else {
            errno = EBADF;
        }
        put32(argument(3), done < 0 ? 0 : uint32_t(done));
        result = done < 0 ? 0 : 1;
        if (done < 0)
            last_error = windows_error(errno);
    } else if (name == "SetFilePointer") {
        const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        const uint32_t method = argument(3);
        const off_t at = method < 3 && fd_of(argument(0)) >= 0
                             ? lseek(fd_of(argument(0)), off_t(int32_t(argument(1))), whence[method]) : -1;
        result = at < 0 ? INVALID_HANDLE : uint32_t(at);
    } else if (name == "GetFileSize") {
        struct stat info;
        result = fd_of(argument(0)) >= 0 && fstat(fd_of(argument(0)), &info) == 0 ? uint32_t(info.st_size) : INVALID_HANDLE;
        put32(argument(1), 0);
    } else if (name == "CloseHandle") {
        const int fd = fd_of(argument(0));
        if (fd >= 0) {
            close(fd);
            files_[argument(0) - FIRST_HANDLE] = -1;
        }
        result = fd >= 0 || argument(0) == STDERR_HANDLE;
        // A call that succeeds may leave any last error: this one leaves ERROR_SUCCESS, so that
        // a failure's error read only after the close is seen lost.
        last_error = result ? 0 : 6 /* ERROR_INVALID_HANDLE */;
    } else if (name == "GetStdHandle") {
        result = argument(0) == uint32_t(-12) ? STDERR_HANDLE : INVALID_HANDLE;
    } else if (name == "OutputDebugStringA") {
        debug_text += text_at(argument(0));
    } else if (name == "GetLastError") {
        result = last_error;
    } else if (name == "FormatMessageA") {
        // The system's text alone, into the caller's buffer (never one Windows allocates), with no
        // inserts; 0 where there is no text for the code, or it does not fit with its NUL.
        const uint32_t flags = argument(0), code = argument(2), into = argument(4), size = argument(5);
        if (flags != (0x1000 /* FROM_SYSTEM */ | 0x200 /* IGNORE_INSERTS */))
            return stop("FormatMessageA asked with flags " + hex(flags));
        const auto text = messages.find(code);
        if (text == messages.end()) {
            last_error = 317; // ERROR_MR_MID_NOT_FOUND
        } else if (text->second.size() + 3 > size) {
            last_error = 122; // ERROR_INSUFFICIENT_BUFFER
        } else {
            const std::string line = text->second + "\r\n";
            uc_mem_write(uc_, into, line.c_str(), line.size() + 1);
            result = uint32_t(line.size());
        }
    } else if (name == "GetModuleFileNameA") {
        // This DLL's own file, by the instance DllMain was given; any other module (the program's,
        // a null one) is none the emulator knows: 0. Cut to fit as Windows XP does, without a NUL.
        const uint32_t into = argument(1), size = argument(2);
        if (argument(0) == pe_.base && !module_path.empty() && size > 0) {
            result = uint32_t(module_path.size() < size ? module_path.size() : size);
            uc_mem_write(uc_, into, module_path.c_str(), module_path.size() < size ? result + 1 : result);
        }
    }
    set_reg(UC_X86_REG_EAX, result);
}

EmulatedCall EmulatedDll::attach()
{
    return enter(pe_.base + pe_.entry_rva, {pe_.base, 1 /* DLL_PROCESS_ATTACH */, 0});
}

EmulatedCall EmulatedDll::call(uint32_t fn, uint8_t *bytes, size_t size, size_t offset)
{
    if (size > BUFFER_SIZE || offset >= size) {
        EmulatedCall out;
        out.error = "a buffer of " + std::to_string(size) + " bytes does not fit the emulated host";
        return out;
    }
    uc_mem_write(uc_, BUFFER, bytes, size);
    const EmulatedCall out = enter(fn, {BUFFER + uint32_t(offset)});
    uc_mem_read(uc_, BUFFER, bytes, size);
    return out;
}

EmulatedCall EmulatedDll::enter(uint32_t fn, const std::vector<uint32_t> &arguments)
{
    EmulatedCall out;
    for (const auto &r : KEPT)
        set_reg(r.id, r.value);
    // A stdcall host pushes the arguments, the last first, and calls: ESP then points at the return address.
    uint32_t sp = STACK_TOP;
    for (size_t k = arguments.size(); k-- > 0;) {
        sp -= 4;
        uc_mem_write(uc_, sp, &arguments[k], 4);
    }
    const uint32_t ret = RETURN_TO;
    uc_mem_write(uc_, sp - 4, &ret, 4);
    set_reg(UC_X86_REG_ESP, sp - 4);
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
    return out;
}
