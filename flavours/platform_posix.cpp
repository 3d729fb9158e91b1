// platform_posix.cpp - say_once and library_folder on Linux.
#include "platform.h"

#include <cstdio>
#include <dlfcn.h>
#include <set>

void say_once(const std::string &line)
{
    static std::set<std::string> said;
    // The whole text is the key: a repeat makes insert report false, while a line that differs in
    // one character is still printed.
    if (said.insert(line).second)
        std::fprintf(stderr, "Kestro: %s\n", line.c_str());
}

std::string library_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&library_folder), &info) == 0 || info.dli_fname == nullptr)
        return "./";
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    // The slash is kept so that a file name can follow directly: "/opt/k/lib.so" gives "/opt/k/".
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}
