// privileges.h - after sudo has granted the ports, kestro goes back to being the user who ran it.
#ifndef KESTRO_TOOLS_PRIVILEGES_H
#define KESTRO_TOOLS_PRIVILEGES_H

#include <string>
#include <sys/types.h>

// The calls that change who this process is; the tests put their own in.
struct Identity {
    uid_t (*geteuid)();
    int (*setgroups)(size_t count, const gid_t *groups);
    int (*setgid)(gid_t gid);
    int (*setuid)(uid_t uid);
};
extern const Identity SYSTEM_IDENTITY;

// Run as root under sudo (SUDO_UID and SUDO_GID name the invoking user), drops the supplementary
// groups, then the group, then the user, for good: root cannot be had back. True when that is done
// or there is nothing to drop (not root, no sudo, sudo by root); false with a reason otherwise, and
// then kestro must not go on as root.
bool drop_to_invoking_user(const char *sudo_uid, const char *sudo_gid, const Identity &identity, std::string &error);

// Asks, through ioperm_fn (ioperm(2); the tests put their own in), for exactly the device's three
// ports, 0x278 to 0x27A, and never the whole port space; false with the reason in error.
using IopermFn = int (*)(unsigned long from, unsigned long count, int turn_on);
bool grant_device_ports(IopermFn ioperm_fn, std::string &error);

#endif
