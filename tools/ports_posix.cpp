// ports_posix.cpp - ask Linux for exactly the device's three ports.
#include "ports.h"

#include "privileges.h"

#include <cstdlib>
#include <sys/io.h>

bool open_device_ports(std::string &error)
{
    if (!grant_device_ports(ioperm, error))
        return false;
    // The grant belongs to this thread and outlives a change of user: under sudo, nothing after
    // this point (the library, any file) runs as root.
    return drop_to_invoking_user(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"), SYSTEM_IDENTITY, error);
}
