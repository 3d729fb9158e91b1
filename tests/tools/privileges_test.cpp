// privileges_test.cpp - kestro --hardware under sudo goes back to the invoking user, through a fake
// set of identity calls: the ports cannot be granted here, and a test must not change its own user.
#include "privileges.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The fake process: who it is, what it was asked, and which call fails.
struct Fake {
    uid_t euid = 0;
    std::string calls;
    std::string failing; // "setgroups", "setgid", "setuid", or "regain" (setuid(0) succeeds after the drop)
} g_fake;

uid_t fake_geteuid() { return g_fake.euid; }
int fake_setgroups(size_t count, const gid_t *)
{
    g_fake.calls += "setgroups(" + std::to_string(count) + ") ";
    return g_fake.failing == "setgroups" ? (errno = EPERM, -1) : 0;
}
int fake_setgid(gid_t gid)
{
    g_fake.calls += "setgid(" + std::to_string(gid) + ") ";
    return g_fake.failing == "setgid" ? (errno = EPERM, -1) : 0;
}
int fake_setuid(uid_t uid)
{
    g_fake.calls += "setuid(" + std::to_string(uid) + ") ";
    if (g_fake.failing == "setuid" && uid != 0)
        return errno = EPERM, -1;
    if (uid == 0 && g_fake.euid != 0 && g_fake.failing != "regain")
        return errno = EPERM, -1; // a user who was root cannot be root again
    g_fake.euid = uid;
    return 0;
}
const Identity FAKE = {fake_geteuid, fake_setgroups, fake_setgid, fake_setuid};

TEST(Privileges, DropToTheUserSudoNames)
{
    struct Case {
        const char *name;
        uid_t euid;
        const char *sudo_uid, *sudo_gid, *failing;
        bool ok;
        const char *calls;
        uid_t euid_after;
    } cases[] = {
        {"under sudo: groups, group, user, and no way back", 0, "1000", "1001", "", true,
         "setgroups(0) setgid(1001) setuid(1000) setuid(0) ", 1000},
        {"root's group kept, the user dropped", 0, "1000", "0", "", true, "setgroups(0) setgid(0) setuid(1000) setuid(0) ",
         1000},
        {"not root: nothing to do", 1000, "1000", "1000", "", true, "", 1000},
        {"root without sudo stays as it is", 0, nullptr, nullptr, "", true, "", 0},
        {"sudo run by root", 0, "0", "0", "", true, "", 0},
        {"SUDO_UID not a number", 0, "bob", "1000", "", false, "", 0},
        {"SUDO_UID empty", 0, "", "1000", "", false, "", 0},
        {"SUDO_UID too large", 0, "4294967296", "1000", "", false, "", 0},
        {"SUDO_GID missing", 0, "1000", nullptr, "", false, "", 0},
        {"setgroups fails: nothing further", 0, "1000", "1000", "setgroups", false, "setgroups(0) ", 0},
        {"setgid fails: the user stays root, and says so", 0, "1000", "1000", "setgid", false,
         "setgroups(0) setgid(1000) ", 0},
        {"setuid fails", 0, "1000", "1000", "setuid", false, "setgroups(0) setgid(1000) setuid(1000) ", 0},
        {"root could be had back", 0, "1000", "1000", "regain", false,
         "setgroups(0) setgid(1000) setuid(1000) setuid(0) ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fake = Fake{c.euid, "", c.failing};
        std::string error;
        EXPECT_EQ(drop_to_invoking_user(c.sudo_uid, c.sudo_gid, FAKE, error), c.ok) << error;
        EXPECT_EQ(g_fake.calls, c.calls);
        EXPECT_EQ(g_fake.euid, c.euid_after);
        EXPECT_EQ(error.empty(), c.ok);
    }
}

// --hardware asks for the device's three ports and no others: a fake ioperm records what it is asked.
std::string g_asked;
int g_ioperm_fails = 0;
int fake_ioperm(unsigned long from, unsigned long count, int turn_on)
{
    g_asked += "ioperm(" + std::to_string(from) + ", " + std::to_string(count) + ", " + std::to_string(turn_on) + ") ";
    return g_ioperm_fails ? (errno = g_ioperm_fails, -1) : 0;
}

TEST(Privileges, AsksForTheThreePortsAlone)
{
    const struct {
        int fails;
        std::string error;
    } cases[] = {
        {0, ""},
        {EPERM, std::string("no access to ports 0x278-0x27A: ioperm: ") + std::strerror(EPERM)},
        // Not a permission problem: the kernel has no ioperm, and it says so plainly.
        {ENOSYS, "no access to ports 0x278-0x27A: this kernel has no ioperm at all (ENOSYS), so no user, root "
                 "included, can reach them here: run kestro on a PC whose kernel has it, with the device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        g_asked.clear();
        g_ioperm_fails = c.fails;
        std::string error;
        EXPECT_EQ(grant_device_ports(fake_ioperm, error), c.fails == 0);
        EXPECT_EQ(g_asked, "ioperm(632, 3, 1) "); // 0x278, and the status port at 0x27A
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
