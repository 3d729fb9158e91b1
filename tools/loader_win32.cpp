// loader_win32.cpp - LoadLibrary and GetProcAddress.
#include "loader.h"

#include <windows.h>

#include <cstdlib>

std::string default_library_path(const std::string &flavour)
{
    if (flavour.empty())
        return "Kestro.dll"; // LoadLibrary looks beside the executable first
    char self[MAX_PATH];
    const std::string exe(self, GetModuleFileNameA(nullptr, self, sizeof self));
    return exe.substr(0, exe.find_last_of("\\/") + 1) + flavour + "\\Kestro.dll";
}

void set_environment(const char *name, const std::string &value)
{
    _putenv_s(name, value.c_str());
}

fm_kestro_fn load_kestro(const std::string &path, std::string &error)
{
    HMODULE module = LoadLibraryA(path.c_str());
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
