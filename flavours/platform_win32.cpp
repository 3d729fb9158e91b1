// platform_win32.cpp - say_once and library_folder on Windows.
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
