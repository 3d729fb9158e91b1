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

// GetLastError's answer, as the calls below set it (Windows' codes).
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2, ERROR_PATH_NOT_FOUND = 3, ERROR_ACCESS_DENIED = 5,
                   ERROR_INVALID_HANDLE = 6, ERROR_WRITE_PROTECT = 19, ERROR_DISK_FULL = 112,
                   ERROR_ALREADY_EXISTS = 183, ERROR_FILENAME_EXCED_RANGE = 206, ERROR_IO_DEVICE = 1117;
uint32_t last_error;

// A failed system call's -errno as Windows would name it. A missing file in a folder that is
// there is ERROR_FILE_NOT_FOUND; the opener tells that apart.
uint32_t windows_error(int32_t failed)
{
    switch (-failed) {
    case 2:  // ENOENT
    case 20: // ENOTDIR
        return ERROR_PATH_NOT_FOUND;
    case 1:  // EPERM
    case 13: // EACCES
    case 21: // EISDIR
        return ERROR_ACCESS_DENIED;
    case 9: // EBADF
        return ERROR_INVALID_HANDLE;
    case 28: // ENOSPC
        return ERROR_DISK_FULL;
    case 30: // EROFS
        return ERROR_WRITE_PROTECT;
    case 36: // ENAMETOOLONG
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_IO_DEVICE;
    }
}

// The folder of `name` is there (a name without one is in the working folder, which is).
bool folder_is_there(const char *name)
{
    char folder[1100];
    int32_t end = -1;
    for (uint32_t i = 0; name[i] != '\0'; ++i)
        if (name[i] == '/')
            end = int32_t(i);
    if (end <= 0)
        return true;
    if (uint32_t(end) >= sizeof folder)
        return false;
    for (int32_t i = 0; i < end; ++i)
        folder[i] = name[i];
    folder[end] = '\0';
    const int32_t fd = sys(SYS_OPEN, int32_t(folder), 0, 0);
    if (fd < 0)
        return false;
    sys(SYS_CLOSE, fd);
    return true;
}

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
            // Whether it was there: OPEN_ALWAYS of a file that was sets ERROR_ALREADY_EXISTS, success though it is.
            const int32_t was = sys(SYS_OPEN, int32_t(name), 0, 0);
            if (was >= 0)
                sys(SYS_CLOSE, was);
            const int32_t fd = sys(SYS_OPEN, int32_t(name), flags, 0666);
            if (fd < 0) {
                last_error = fd == -2 && disposition == 3 && folder_is_there(name) ? ERROR_FILE_NOT_FOUND : windows_error(fd);
                return INVALID;
            }
            last_error = disposition == 4 && was >= 0 ? ERROR_ALREADY_EXISTS : 0;
            files[slot] = fd + 1;
            return FIRST_HANDLE + slot;
        }
    fail("the recorder keeps more than 16 files open\n");
    return INVALID;
}

int32_t WINAPI ReadFile(uint32_t handle, void *into, uint32_t count, uint32_t *done, void *)
{
    const int32_t n = fd_of(handle) < 0 ? -9 /* EBADF */ : sys(SYS_READ, fd_of(handle), int32_t(into), int32_t(count));
    if (done != nullptr)
        *done = n < 0 ? 0 : uint32_t(n);
    if (n < 0)
        last_error = windows_error(n);
    return n >= 0;
}

int32_t WINAPI WriteFile(uint32_t handle, const void *from, uint32_t count, uint32_t *done, void *)
{
    int32_t n = -9; // EBADF
    if (refuses("WriteFile") && handle != STDERR_HANDLE)
        n = -28; // ENOSPC: the disk is full
    else if (refuses("WriteFile:short") && handle != STDERR_HANDLE)
        n = count == 0 ? 0 : sys(SYS_WRITE, fd_of(handle), int32_t(from), int32_t(count - 1)); // wrote less
    else if (handle == STDERR_HANDLE)
        n = sys(SYS_WRITE, 2, int32_t(from), int32_t(count)), said += count;
    else if (fd_of(handle) >= 0)
        n = sys(SYS_WRITE, fd_of(handle), int32_t(from), int32_t(count));
    if (done != nullptr)
        *done = n < 0 ? 0 : uint32_t(n);
    if (n < 0)
        last_error = windows_error(n);
    return n >= 0;
}

uint32_t WINAPI SetFilePointer(uint32_t handle, int32_t distance, int32_t *high, uint32_t method)
{
    if (refuses("SetFilePointer") || fd_of(handle) < 0 || method > 2 || (high != nullptr && *high != (distance < 0 ? -1 : 0))) {
        last_error = refuses("SetFilePointer") ? ERROR_IO_DEVICE : ERROR_INVALID_HANDLE;
        return INVALID;
    }
    const int32_t at = sys(SYS_LSEEK, fd_of(handle), distance, int32_t(method));
    if (high != nullptr)
        *high = 0;
    if (at < 0)
        last_error = windows_error(at);
    return at < 0 ? INVALID : uint32_t(at);
}

uint32_t WINAPI GetFileSize(uint32_t handle, uint32_t *high)
{
    const int32_t fd = fd_of(handle);
    if (fd < 0 || refuses("GetFileSize")) {
        last_error = fd < 0 ? ERROR_INVALID_HANDLE : ERROR_IO_DEVICE;
        return INVALID;
    }
    const int32_t here = sys(SYS_LSEEK, fd, 0, 1), end = sys(SYS_LSEEK, fd, 0, 2);
    sys(SYS_LSEEK, fd, here, 0);
    if (high != nullptr)
        *high = 0;
    return here < 0 || end < 0 ? INVALID : uint32_t(end);
}

int32_t WINAPI CloseHandle(uint32_t handle)
{
    const int32_t fd = fd_of(handle);
    if (fd < 0) {
        if (handle != STDERR_HANDLE)
            last_error = ERROR_INVALID_HANDLE;
        return handle == STDERR_HANDLE;
    }
    sys(SYS_CLOSE, fd);
    files[handle - FIRST_HANDLE] = 0;
    // Closed, but what was still to be written was lost; a close that succeeds leaves
    // ERROR_SUCCESS, so that an error read only after it is seen lost.
    last_error = refuses("CloseHandle") ? ERROR_DISK_FULL : 0;
    return !refuses("CloseHandle");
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

uint32_t WINAPI GetLastError()
{
    return last_error;
}

// Windows' own words for the codes the calls above set, into the caller's buffer with CR LF, as
// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS gives them; 0 for any other code, or
// where it does not fit, or refused (a system without its messages).
uint32_t WINAPI FormatMessageA(uint32_t flags, const void *source, uint32_t code, uint32_t, char *into, uint32_t size, void *)
{
    if (flags != (0x1000 | 0x200) || source != nullptr) {
        fail("FormatMessageA asked for other than the system's text, without inserts\n");
        return 0;
    }
    struct Message {
        uint32_t code;
        const char *text;
    };
    static const Message messages[] = {
        {0, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_WRITE_PROTECT, "The media is write protected."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    };
    for (const Message &m : messages)
        if (m.code == code && !refuses("FormatMessageA")) {
            const uint32_t n = length(m.text);
            if (n + 3 > size)
                break;
            for (uint32_t i = 0; i < n; ++i)
                into[i] = m.text[i];
            into[n] = '\r', into[n + 1] = '\n', into[n + 2] = '\0';
            return n + 2;
        }
    last_error = 317; // ERROR_MR_MID_NOT_FOUND
    return 0;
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
    {"GetLastError", reinterpret_cast<void *>(&GetLastError)},
    {"FormatMessageA", reinterpret_cast<void *>(&FormatMessageA)},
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
