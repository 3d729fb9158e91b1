// ports_posix.cpp - ask Linux for exactly the device's three ports.
#include "ports.h"

#include <cerrno>
#include <cstring>
#include <sys/io.h>

bool open_device_ports(std::string &error)
{
    // Only the three ports the device has; never the whole port space.
    if (ioperm(0x278, 3, 1) == 0)
        return true;
    error = std::string("no access to ports 0x278-0x27A: ioperm: ") + std::strerror(errno);
    return false;
}
