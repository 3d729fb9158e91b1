// loader_win32.cpp - LoadLibrary and GetProcAddress, always by a full path.
#include "loader.h"

#include <windows.h>

#include <cstdlib>

namespace {

// This program's folder, with a trailing separator; "" where its path does not fit MAX_PATH.
std::string own_folder()
{
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string exe(self, n < sizeof self ? n : 0);
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}

// The path made full: against this program's folder for a bare name, else against the current
// folder. "" where that cannot be done.
std::string full_path(const std::string &path)
{
    if (path.find_first_of("\\/:") == std::string::npos)
        return own_folder().empty() ? "" : own_folder() + path;
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n == 0 || n >= sizeof full ? "" : std::string(full, n);
}

} // namespace

// By its full path beside kestro.exe: a bare name would let Windows' search order go on to the
// current folder, where a planted Kestro.dll would be loaded instead.
std::string default_library_path(const std::string &flavour)
{
    return own_folder() + (flavour.empty() ? "" : flavour + "\\") + "Kestro.dll";
}

// _putenv copies its text; _putenv_s came only with Vista's msvcrt.
void set_environment(const char *name, const std::string &value)
{
    _putenv((std::string(name) + "=" + value).c_str());
}

fm_kestro_fn load_kestro(const std::string &path, std::string &error)
{
    // A bare name (--library Kestro.dll) means the file beside kestro.exe. A full path is loaded as
    // it stands and never searched for, on every Windows; LoadLibraryEx's search-limiting flags
    // are refused by 9x, XP, and Vista or 7 without KB2533623.
    const std::string full = full_path(path);
    if (full.empty()) {
        error = path + ": its full path does not fit in " + std::to_string(MAX_PATH) + " characters";
        return nullptr;
    }
    HMODULE module = LoadLibraryA(full.c_str());
    if (module == nullptr) {
        error = full + ": LoadLibrary failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    FARPROC symbol = GetProcAddress(module, "fm_kestro");
    if (symbol == nullptr) {
        error = full + ": has no fm_kestro";
        FreeLibrary(module);
        return nullptr;
    }
    return reinterpret_cast<fm_kestro_fn>(reinterpret_cast<void *>(symbol));
}
