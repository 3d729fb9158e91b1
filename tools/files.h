// files.h - where kestro's outputs may go and how they stay whole: the place rule, file identity
// (so that no output replaces an input or another output), cutting a recording back to whole
// calls, and replacing a file whole.
#ifndef KESTRO_FILES_H
#define KESTRO_FILES_H

#include <cstdint>
#include <string>

namespace files {

// The folder a file of `path` goes in: "." for a bare name, the root for "/x" or "C:\x".
std::string folder_of(const std::string &path);

// Where OPTION's file is to be written: "" where it may be, a regular file or a new one in a folder
// that is there; else why not, said before the exchange rather than after it.
std::string check_place(const char *option, const std::string &path, const char *why_regular);

// Whether OPTION's file can be written where check_place let it go: "" where it can, else the
// system's reason, said of the file the user named: a file that is there and cannot be opened for
// writing is called that; else its folder takes no new file (for `beside`, FILE.partial, where a
// file written whole grows first). Nothing is left behind by the trying.
std::string check_writable(const std::string &path, bool beside);

// What a path names once links are followed: a file that is there by its device and inode (volume
// serial and file index on Windows); one not yet there by its full name, folder links resolved
// (without case on Windows). Two paths name the same file where their identities are equal.
struct Identity {
    bool exists = false;
    uint64_t volume = 0, index = 0;
    std::string name;
    bool operator==(const Identity &other) const
    {
        return exists == other.exists && (exists ? volume == other.volume && index == other.index : name == other.name);
    }
};
Identity identify(const std::string &path);

// Cuts the file back to `size` bytes in place; safe in a signal handler. False where it cannot.
bool truncate_to(const char *path, long size);

// Adds text to the end of the file, made where it is not there, in one write.
bool append(const std::string &path, const std::string &text);

// Puts `from` in the place of `to` in one step, replacing it whole.
bool replace(const std::string &from, const std::string &to);

} // namespace files

#endif
