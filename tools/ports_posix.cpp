// ports_posix.cpp - ask Linux for exactly the device's three ports.
#include "ports.h"

#include "privileges.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/io.h>

bool open_device_ports(std::string &error)
{
    // Only the three ports the device has; never the whole port space.
    if (ioperm(0x278, 3, 1) != 0) {
        error = std::string("no access to ports 0x278-0x27A: ioperm: ") + std::strerror(errno);
        return false;
    }
    // The grant belongs to this thread and outlives a change of user: under sudo, nothing after
    // this point (the library, any file) runs as root.
    return drop_to_invoking_user(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"), SYSTEM_IDENTITY, error);
}
