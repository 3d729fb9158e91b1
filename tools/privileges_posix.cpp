// privileges_posix.cpp - take the device's ports, then drop from root to the user that sudo names.
#include "privileges.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <limits>
#include <unistd.h>

const Identity SYSTEM_IDENTITY = {geteuid, setgroups, setgid, setuid};

bool grant_device_ports(IopermFn ioperm_fn, std::string &error)
{
    if (ioperm_fn(0x278, 3, 1) == 0)
        return true;
    // ENOSYS is no refusal: this kernel has no ioperm at all (built without it, or not x86), and
    // no privilege will change that.
    if (errno == ENOSYS)
        error = "no access to ports 0x278-0x27A: this kernel has no ioperm at all (ENOSYS), so no user, root "
                "included, can reach them here: run kestro on a PC whose kernel has it, with the device";
    else
        error = std::string("no access to ports 0x278-0x27A: ioperm: ") + std::strerror(errno);
    return false;
}

namespace {

// A decimal id that fits, or false.
bool parse_id(const char *text, unsigned long &out)
{
    if (text == nullptr || *text == '\0')
        return false;
    unsigned long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > (std::numeric_limits<uint32_t>::max() - unsigned(*p - '0')) / 10)
            return false;
        value = value * 10 + unsigned(*p - '0');
    }
    out = value;
    return true;
}

} // namespace

bool drop_to_invoking_user(const char *sudo_uid, const char *sudo_gid, const Identity &identity, std::string &error)
{
    if (identity.geteuid() != 0 || sudo_uid == nullptr)
        return true; // not root, or root without sudo: nobody to go back to
    unsigned long uid, gid;
    if (!parse_id(sudo_uid, uid) || !parse_id(sudo_gid, gid)) {
        error = "SUDO_UID and SUDO_GID do not name a user and a group; refusing to go on as root";
        return false;
    }
    if (uid == 0)
        return true; // root ran sudo
    const char *step = nullptr;
    if (identity.setgroups(0, nullptr) != 0)
        step = "setgroups";
    else if (identity.setgid(gid_t(gid)) != 0)
        step = "setgid";
    else if (identity.setuid(uid_t(uid)) != 0)
        step = "setuid";
    else if (identity.setuid(0) == 0)
        step = "setuid(0) succeeded afterwards, so root";
    if (step != nullptr) {
        error = std::string("cannot drop root for the user sudo names: ") + step + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
