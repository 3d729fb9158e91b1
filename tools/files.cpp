// files.cpp - the place rule, the same on every platform.
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace files {

// Cuts the path at its last slash of either kind; the folder need not exist.
std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const bool drive = path.size() >= 2 && path[1] == ':'; // C:\x, C:x
    if (slash == std::string::npos)
        return drive ? path.substr(0, 2) : ".";
    // The slash is kept where it is the root: at index 0 in "/x", at index 2 in "C:\x". In "/a/x"
    // it is at index 2 too, but without a drive, so the result is "/a".
    const bool root = slash == 0 || (drive && slash == 2);
    return path.substr(0, root ? slash + 1 : slash);
}

std::string check_place(const char *option, const std::string &path, const char *why_regular)
{
    struct stat info;
    // stat follows links, so a link to a regular file passes. A path that is there is settled
    // here, without a look at its folder.
    if (stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? "" : std::string(option) + " " + path + ": not a regular file; " + why_regular;
    const std::string folder = folder_of(path);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string(option) + " " + path + ": there is no folder " + folder + " to write it in";
    return "";
}

namespace {

// The file opened to add to it, as the writers will, and closed: 0 where it opened, else errno.
int open_error(const std::string &path)
{
    // Cleared first, so that a value left by an earlier call isn't reported as this one's reason.
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return errno != 0 ? errno : EACCES;
    std::fclose(file);
    return 0;
}

// Any failure of stat counts as not there, a folder that can't be searched included.
bool there(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

std::string check_writable(const std::string &path, bool beside)
{
    // Asked before anything is opened, because opening to append creates a missing file.
    const bool was_there = there(path);
    if (was_there)
        if (const int error = open_error(path); error != 0)
            return path + ": it is there and cannot be opened for writing: " + std::strerror(error);
    const std::string probe = beside ? path + ".partial" : path;
    // The open above has already answered for a file written in place.
    if (was_there && !beside)
        return "";
    // Also asked before the open: a probe that was there belongs to someone and must not be
    // removed below.
    const bool probe_there = there(probe);
    const int error = open_error(probe);
    if (!probe_there)
        std::remove(probe.c_str()); // made by the trying alone
    if (error == 0)
        return "";
    return path + ": its folder " + folder_of(path) + " takes no new file" +
           (beside ? " (" + probe + ", where it grows until it is whole)" : "") + ": " + std::strerror(error);
}

} // namespace files
