// ports.h - what kestro does before the library drives the real ports 0x278-0x27A.
#ifndef KESTRO_TOOLS_PORTS_H
#define KESTRO_TOOLS_PORTS_H

#include <string>

constexpr int EXIT_UNAVAILABLE = 69; // no library, or no port access

// Readies this process for the library's own port instructions; false, with the reason in error,
// where it cannot. On Linux under sudo it then drops back to the invoking user.
bool open_device_ports(std::string &error);

#endif
