// loader_win32.cpp - LoadLibrary and GetProcAddress.
#include "loader.h"

#include <windows.h>

#include <cstdlib>

// By its full path beside kestro.exe: a bare name would let Windows' search order go on to the
// current folder, where a planted Kestro.dll would be loaded instead.
std::string default_library_path(const std::string &flavour)
{
    char self[MAX_PATH];
    const std::string exe(self, GetModuleFileNameA(nullptr, self, sizeof self));
    return exe.substr(0, exe.find_last_of("\\/") + 1) + (flavour.empty() ? "" : flavour + "\\") + "Kestro.dll";
}

void set_environment(const char *name, const std::string &value)
{
    _putenv_s(name, value.c_str());
}

fm_kestro_fn load_kestro(const std::string &path, std::string &error)
{
    // A bare name (--library Kestro.dll) is looked for beside kestro.exe and in System32 only.
    const bool bare = path.find_first_of("\\/:") == std::string::npos;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
    if (module == nullptr) {
        error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    FARPROC symbol = GetProcAddress(module, "fm_kestro");
    if (symbol == nullptr) {
        error = path + ": has no fm_kestro";
        FreeLibrary(module);
        return nullptr;
    }
    return reinterpret_cast<fm_kestro_fn>(reinterpret_cast<void *>(symbol));
}
