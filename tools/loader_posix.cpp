// loader_posix.cpp - dlopen and dlsym.
#include "loader.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

std::string default_library_path(const std::string &flavour)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, size_t(n)) : "./kestro";
    const std::string dir = exe.substr(0, exe.rfind('/') + 1);
    const std::string file = (flavour.empty() ? "" : flavour + "/") + "libKestro.so";
    // Beside kestro in a build tree; in an installed tree kestro is in bin/ and the library in lib/.
    const std::string beside = dir + file, installed = dir + "../lib/" + file;
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

void set_environment(const char *name, const std::string &value)
{
    setenv(name, value.c_str(), 1);
}

fm_kestro_fn load_kestro(const std::string &path, std::string &error)
{
    // A bare file name would send dlopen searching the library path; mean the file here instead.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return nullptr;
    }
    void *symbol = dlsym(handle, "fm_kestro");
    if (symbol == nullptr) {
        error = file + ": has no fm_kestro";
        dlclose(handle);
        return nullptr;
    }
    fm_kestro_fn fn;
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}
