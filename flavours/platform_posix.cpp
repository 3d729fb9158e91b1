// platform_posix.cpp - say_once, library_folder and append_entry on Linux.
#include "platform.h"

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

void say_once(const std::string &line)
{
    static std::set<std::string> said;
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
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool append_entry(const char *path, const std::string &head, const std::string &entry)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0)
        return false;
    struct stat info;
    const std::string text = fstat(fd, &info) == 0 && info.st_size == 0 ? head + entry : entry;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && written;
}
