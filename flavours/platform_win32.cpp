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

std::string library_folder()
{
    HMODULE self = nullptr;
    char path[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&library_folder), &self))
        return ".\\";
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    const std::string file(path, n);
    const std::size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : file.substr(0, slash + 1);
}
