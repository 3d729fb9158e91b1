// kernel32.cpp - KERNEL32 as the Kestro DLLs import it, answered through Linux system calls.
#include "host.h"

// The product may import GetLocalTime alone; the recorder the rest too.

uint16_t local_time[8] = {2031, 7, 5, 4, 9, 15, 0, 0}; // 2031-07-04 09:15:00, a Friday
uint32_t local_time_calls;
uint32_t said;
const char *refused = "";
// A clock that runs 1,234,567 us (at 1 MHz) a reading, so that each call's time has all its digits.
uint32_t clock_step = 1234567;

namespace {

bool refuses(const char *import)
{
    return same(refused, import);
}

void WINAPI GetLocalTime(uint16_t *into)
{
    for (int i = 0; i < 8; ++i)
        into[i] = local_time[i];
    ++local_time_calls;
}

constexpr uint32_t STDERR_HANDLE = 0x10, FIRST_HANDLE = 0x100, INVALID = 0xFFFFFFFF;
int32_t files[16]; // file descriptors by handle - FIRST_HANDLE; 0 for a free slot (+1 to keep 0 free)

int32_t fd_of(uint32_t handle)
{
    return handle >= FIRST_HANDLE && handle - FIRST_HANDLE < 16 ? files[handle - FIRST_HANDLE] - 1 : -1;
}

uint32_t counter_low, counter_high;

int32_t WINAPI QueryPerformanceCounter(uint32_t *into)
{
    const uint32_t low = counter_low + clock_step;
    counter_high += low < counter_low;
    counter_low = low;
    into[0] = counter_low;
    into[1] = counter_high;
    return 1;
}

int32_t WINAPI QueryPerformanceFrequency(uint32_t *into)
{
    if (refuses("QueryPerformanceFrequency"))
        return 0; // no performance counter
    into[0] = 1000000;
    into[1] = 0;
    return 1;
}

uint32_t WINAPI GetEnvironmentVariableA(const char *name, char *into, uint32_t size)
{
    const char *value = getenv(name);
    if (value == nullptr)
        return 0;
    const uint32_t n = length(value);
    if (n >= size)
        return n + 1; // the size it needs
    for (uint32_t i = 0; i <= n; ++i)
        into[i] = value[i];
    return n;
}

uint32_t WINAPI CreateFileA(const char *name, uint32_t access, uint32_t, void *, uint32_t disposition, uint32_t, void *)
{
    if (disposition != 3 /* OPEN_EXISTING */ && disposition != 4 /* OPEN_ALWAYS */) {
        fail("CreateFileA asked for a disposition the recorder never uses\n");
        return INVALID;
    }
    const int32_t flags = (access & 0x40000000 ? 1 /* O_WRONLY */ : 0) | (disposition == 4 ? 0100 /* O_CREAT */ : 0);
    for (uint32_t slot = 0; slot < 16; ++slot)
        if (files[slot] == 0) {
            const int32_t fd = sys(SYS_OPEN, int32_t(name), flags, 0666);
            if (fd < 0)
                return INVALID;
            files[slot] = fd + 1;
            return FIRST_HANDLE + slot;
        }
    fail("the recorder keeps more than 16 files open\n");
    return INVALID;
}

int32_t WINAPI ReadFile(uint32_t handle, void *into, uint32_t count, uint32_t *done, void *)
{
    const int32_t n = fd_of(handle) < 0 ? -1 : sys(SYS_READ, fd_of(handle), int32_t(into), int32_t(count));
    if (done != nullptr)
        *done = n < 0 ? 0 : uint32_t(n);
    return n >= 0;
}

int32_t WINAPI WriteFile(uint32_t handle, const void *from, uint32_t count, uint32_t *done, void *)
{
    int32_t n = -1;
    if (refuses("WriteFile") && handle != STDERR_HANDLE)
        n = -1; // the disk is full
    else if (refuses("WriteFile:short") && handle != STDERR_HANDLE)
        n = count == 0 ? 0 : sys(SYS_WRITE, fd_of(handle), int32_t(from), int32_t(count - 1)); // wrote less
    else if (handle == STDERR_HANDLE)
        n = sys(SYS_WRITE, 2, int32_t(from), int32_t(count)), said += count;
    else if (fd_of(handle) >= 0)
        n = sys(SYS_WRITE, fd_of(handle), int32_t(from), int32_t(count));
    if (done != nullptr)
        *done = n < 0 ? 0 : uint32_t(n);
    return n >= 0;
}

uint32_t WINAPI SetFilePointer(uint32_t handle, int32_t distance, int32_t *high, uint32_t method)
{
    if (refuses("SetFilePointer") || fd_of(handle) < 0 || method > 2 || (high != nullptr && *high != (distance < 0 ? -1 : 0)))
        return INVALID;
    const int32_t at = sys(SYS_LSEEK, fd_of(handle), distance, int32_t(method));
    if (high != nullptr)
        *high = 0;
    return at < 0 ? INVALID : uint32_t(at);
}

uint32_t WINAPI GetFileSize(uint32_t handle, uint32_t *high)
{
    const int32_t fd = fd_of(handle);
    if (fd < 0 || refuses("GetFileSize"))
        return INVALID;
    const int32_t here = sys(SYS_LSEEK, fd, 0, 1), end = sys(SYS_LSEEK, fd, 0, 2);
    sys(SYS_LSEEK, fd, here, 0);
    if (high != nullptr)
        *high = 0;
    return here < 0 || end < 0 ? INVALID : uint32_t(end);
}

int32_t WINAPI CloseHandle(uint32_t handle)
{
    const int32_t fd = fd_of(handle);
    if (fd < 0)
        return handle == STDERR_HANDLE;
    sys(SYS_CLOSE, fd);
    files[handle - FIRST_HANDLE] = 0;
    return !refuses("CloseHandle"); // closed, but what was still to be written was lost
}

uint32_t WINAPI GetStdHandle(uint32_t which)
{
    if (refuses("GetStdHandle"))
        return INVALID; // a process with no console
    return which == uint32_t(-12) ? STDERR_HANDLE : INVALID;
}

void WINAPI OutputDebugStringA(const char *text)
{
    said += length(text);
    sys(SYS_WRITE, 2, int32_t("debugger: "), 10);
    sys(SYS_WRITE, 2, int32_t(text), int32_t(length(text)));
}

uint32_t WINAPI GetModuleFileNameA(uint32_t module, char *into, uint32_t size)
{
    if (module != uint32_t(image) || size == 0)
        return 0;
    const uint32_t n = length(dll_path);
    const uint32_t kept = n < size ? n : size - 1;
    for (uint32_t i = 0; i < kept; ++i)
        into[i] = dll_path[i];
    into[kept] = '\0';
    return n < size ? n : size; // Windows XP's answer where it does not fit: the size, cut
}

struct Import {
    const char *name;
    void *stub;
};
const Import ANSWERED[] = {
    {"GetLocalTime", reinterpret_cast<void *>(&GetLocalTime)},
    {"QueryPerformanceCounter", reinterpret_cast<void *>(&QueryPerformanceCounter)},
    {"QueryPerformanceFrequency", reinterpret_cast<void *>(&QueryPerformanceFrequency)},
    {"GetEnvironmentVariableA", reinterpret_cast<void *>(&GetEnvironmentVariableA)},
    {"CreateFileA", reinterpret_cast<void *>(&CreateFileA)},
    {"ReadFile", reinterpret_cast<void *>(&ReadFile)},
    {"WriteFile", reinterpret_cast<void *>(&WriteFile)},
    {"SetFilePointer", reinterpret_cast<void *>(&SetFilePointer)},
    {"GetFileSize", reinterpret_cast<void *>(&GetFileSize)},
    {"CloseHandle", reinterpret_cast<void *>(&CloseHandle)},
    {"GetStdHandle", reinterpret_cast<void *>(&GetStdHandle)},
    {"OutputDebugStringA", reinterpret_cast<void *>(&OutputDebugStringA)},
    {"GetModuleFileNameA", reinterpret_cast<void *>(&GetModuleFileNameA)},
};

} // namespace

const void *kernel32_answer(const char *name, bool recorder)
{
    const uint32_t answered = recorder ? sizeof ANSWERED / sizeof ANSWERED[0] : 1;
    for (uint32_t k = 0; k < answered; ++k)
        if (same(name, ANSWERED[k].name))
            return ANSWERED[k].stub;
    return nullptr;
}
