// loader_win32.cpp - LoadLibrary and GetProcAddress.
#include "loader.h"

#include <windows.h>

std::string default_library_path()
{
    return "Kestro.dll"; // LoadLibrary looks beside the executable first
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
