// platform.h - what the simulator flavour needs of the platform: a voice and a place.
#ifndef KESTRO_FLAVOURS_PLATFORM_H
#define KESTRO_FLAVOURS_PLATFORM_H

#include <string>

// Says a line once per process and reason: on stderr, and on Windows also through
// OutputDebugString, where a GUI host's developer sees it.
void say_once(const std::string &line);

// The folder that holds this library, with a trailing separator.
std::string library_folder();

#endif
