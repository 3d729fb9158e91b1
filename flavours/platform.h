// platform.h - what the rehearsal flavours need of the platform: a voice and a place.
#ifndef KESTRO_FLAVOURS_PLATFORM_H
#define KESTRO_FLAVOURS_PLATFORM_H

#include <string>

// Says a line once per process and reason: on stderr, and on Windows also through
// OutputDebugString, where a GUI host's developer sees it.
void say_once(const std::string &line);

// The folder that holds this library, with a trailing separator.
std::string library_folder();

// Adds one call's entry to the end of the file at path, made where it is not there: `head` and the
// entry where the file is empty, else the entry alone, in one write, so that a reader, an interrupt
// or a crash meets whole entries only. False where it cannot.
bool append_entry(const char *path, const std::string &head, const std::string &entry);

#endif
