// files.cpp - the place rule, the same on every platform.
#include "files.h"

#include <sys/stat.h>

namespace files {

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const bool drive = path.size() >= 2 && path[1] == ':'; // C:\x, C:x
    if (slash == std::string::npos)
        return drive ? path.substr(0, 2) : ".";
    const bool root = slash == 0 || (drive && slash == 2);
    return path.substr(0, root ? slash + 1 : slash);
}

std::string check_place(const char *option, const std::string &path, const char *why_regular)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? "" : std::string(option) + " " + path + ": not a regular file; " + why_regular;
    const std::string folder = folder_of(path);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string(option) + " " + path + ": there is no folder " + folder + " to write it in";
    return "";
}

} // namespace files
