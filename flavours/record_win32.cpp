// record_win32.cpp - the recorder's clock, environment, file and voice on Windows, from KERNEL32
// alone: no C runtime, so that it loads on Windows 95 and NT 4 as the shipped Kestro.dll does.
#include "record_platform.h"

#include <windows.h>

uint64_t record_clock()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return uint64_t(now.QuadPart);
}

namespace {
// n / d by long division: the compiler's own 64-bit division is a runtime call on i386.
uint64_t divide(uint64_t n, uint64_t d)
{
    uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | ((n >> bit) & 1);
        if (rest >= d) {
            rest -= d;
            quotient |= uint64_t(1) << bit;
        }
    }
    return quotient;
}
} // namespace

uint32_t record_microseconds(uint64_t from, uint64_t to)
{
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return 0;
    const uint64_t f = uint64_t(frequency.QuadPart);
    return uint32_t(divide((to - from) * 1000000u + f / 2, f));
}

RecordName record_path(char *path, unsigned size)
{
    // 0 where it is not set or is empty; where it does not fit, the size it would need.
    const DWORD length = GetEnvironmentVariableA("KESTRO_RECORD", path, size);
    return length == 0 ? RECORD_UNSET : length < size ? RECORD_NAMED : RECORD_UNFIT;
}

namespace {
HINSTANCE g_self = nullptr; // this DLL, as Windows hands it to DllMain
} // namespace

// The DLL's entry, with no runtime before it: it keeps its own instance, which only Windows XP
// and later would find otherwise (GetModuleHandleExA), and sets nothing else up.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}

bool record_beside(char *path, unsigned size)
{
    const char name[] = "Kestro.device";
    // Its own file, not the program's: GetModuleFileNameA of a null module would name the .exe.
    const DWORD length = g_self == nullptr ? 0 : GetModuleFileNameA(g_self, path, size);
    if (length == 0 || length >= size)
        return false;
    DWORD folder = 0; // up to and with the last separator
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/')
            folder = i + 1;
    if (folder + sizeof name > size)
        return false;
    for (unsigned i = 0; i < sizeof name; ++i)
        path[folder + i] = name[i];
    return true;
}

unsigned record_read_head(const char *path, char *head, unsigned size)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD got = 0;
    if (!ReadFile(file, head, size, &got, nullptr))
        got = 0;
    CloseHandle(file);
    return got;
}

namespace {
DWORD g_append_error = 0; // GetLastError() of the last failed append, read at the failing call
} // namespace

bool record_append(const char *path, const char *text, unsigned head_length, unsigned entry_length)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        g_append_error = GetLastError();
        return false;
    }
    const DWORD size = GetFileSize(file, nullptr);
    const bool empty = size == 0;
    const char *from = empty ? text : text + head_length;
    const DWORD length = entry_length + (empty ? head_length : 0);
    DWORD wrote = 0;
    // Each failing call's error is read before the next call, which may overwrite it.
    bool written = false;
    if (size == INVALID_FILE_SIZE || SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
        !WriteFile(file, from, length, &wrote, nullptr))
        g_append_error = GetLastError();
    else if (wrote != length)
        g_append_error = ERROR_DISK_FULL; // a short write: the disk is full
    else
        written = true;
    if (!CloseHandle(file) && written) {
        g_append_error = GetLastError();
        return false;
    }
    return written;
}

void record_reason(char *text, unsigned size)
{
    if (size == 0)
        return;
    // The system's own words, into the caller's buffer: no allocation, no runtime.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_append_error,
                                  0, text, size, nullptr);
    if (length >= size)
        length = 0;
    // "Access is denied.\r\n" ends inside the line: without its line end and its full stop.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                          text[length - 1] == '.'))
        --length;
    if (length > 0) {
        text[length] = '\0';
        return;
    }
    // No words for it: the number, as "Windows error 1234".
    const char prefix[] = "Windows error ";
    char digits[10];
    unsigned count = 0;
    DWORD n = g_append_error;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    unsigned i = 0;
    for (; i + 1 < size && prefix[i] != '\0'; ++i)
        text[i] = prefix[i];
    while (count > 0 && i + 1 < size)
        text[i++] = digits[--count];
    text[i] = '\0';
}

void record_say(const char *line, unsigned length)
{
    DWORD wrote;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != INVALID_HANDLE_VALUE && err != nullptr)
        WriteFile(err, line, length, &wrote, nullptr);
    OutputDebugStringA(line);
}
