// platform_win32.cpp - say_once, library_folder and append_entry on Windows.
#include "platform.h"

#include <windows.h>

#include <cstdio>
#include <set>

void say_once(const std::string &line)
{
    static std::set<std::string> said;
    if (!said.insert(line).second)
        return;
    const std::string text = "Kestro: " + line + "\n";
    std::fputs(text.c_str(), stderr);
    OutputDebugStringA(text.c_str());
}

namespace {
HINSTANCE g_self = nullptr;
}

// The C runtime's DLL entry calls this one: Windows hands it the DLL's own instance, which
// GetModuleHandleExA (Windows XP) would otherwise have to find.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}

std::string library_folder()
{
    char path[MAX_PATH];
    const DWORD n = g_self == nullptr ? 0 : GetModuleFileNameA(g_self, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return ".\\";
    const std::string file(path, n);
    const std::size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : file.substr(0, slash + 1);
}

bool append_entry(const char *path, const std::string &head, const std::string &entry)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = GetFileSize(file, nullptr);
    const std::string text = size == 0 ? head + entry : entry;
    DWORD wrote = 0;
    const bool written = size != INVALID_FILE_SIZE &&
                         SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                         WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr) && wrote == text.size();
    return CloseHandle(file) && written;
}
