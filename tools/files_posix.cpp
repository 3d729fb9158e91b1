// files_posix.cpp - file identity, cutting back and replacing, on Linux.
#include "files.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

// Equal results mean the same file, provided both were taken while the files stayed as they were:
// a path changes identity once its file is made.
Identity identify(const std::string &path)
{
    Identity id;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.volume = uint64_t(info.st_dev);
        id.index = uint64_t(info.st_ino);
        return id;
    }
    // realpath needs the whole path to exist, so only the folder is resolved and the last name is
    // put back after it.
    const std::string folder = folder_of(path);
    const std::size_t slash = path.find_last_of('/');
    char resolved[PATH_MAX];
    id.name = (realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder) + "/" +
              (slash == std::string::npos ? path : path.substr(slash + 1));
    return id;
}

// Opens without O_CREAT, so a missing file stays missing. It uses only system calls, with no
// allocation or stdio, as a signal handler requires.
bool truncate_to(const char *path, long size)
{
    const int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool cut = ftruncate(fd, off_t(size)) == 0;
    // close comes first in the condition, so the descriptor is released even where the cut failed.
    return close(fd) == 0 && cut;
}

bool append(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0)
        return false;
    // A short write counts as failure, though the part written stays in the file.
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && written;
}

// rename works only within one file system, so both paths must lie on the same one.
bool replace(const std::string &from, const std::string &to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace files
