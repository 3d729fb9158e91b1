// trap_posix.cpp - serve IN/OUT through SIGSEGV: a process without I/O permission faults on them.
#include "bus.h"

#include <csignal>
#include <cstdint>
#include <unistd.h>
#include <ucontext.h>

namespace sim {

namespace {

Bus *g_bus = nullptr;
struct sigaction g_previous;

#if defined(__x86_64__)
constexpr int PC = REG_RIP, AX = REG_RAX, DX = REG_RDX;
#elif defined(__i386__)
constexpr int PC = REG_EIP, AX = REG_EAX, DX = REG_EDX;
#else
#error "the virtual port bus traps x86 port instructions"
#endif

constexpr uint8_t OP_IN_AL_DX = 0xEC;
constexpr uint8_t OP_OUT_DX_AL = 0xEE;

void on_segv(int, siginfo_t *info, void *context)
{
    greg_t *regs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
    // A privileged instruction faults with SI_KERNEL; a bad address would give SEGV_MAPERR or SEGV_ACCERR.
    if (g_bus != nullptr && info->si_code == SI_KERNEL) {
        const uint8_t opcode = *reinterpret_cast<const uint8_t *>(regs[PC]);
        const uint16_t port = uint16_t(regs[DX]);
        if (opcode == OP_IN_AL_DX) {
            regs[AX] = (regs[AX] & ~greg_t(0xFF)) | g_bus->in(port); // only AL changes
            regs[PC] += 1;
            return;
        }
        if (opcode == OP_OUT_DX_AL) {
            g_bus->out(port, uint8_t(regs[AX]));
            regs[PC] += 1;
            return;
        }
    }
    // Anything else is a real fault: say so, and let it kill the process when the instruction re-runs.
    static const char message[] = "virtual port bus: a fault that is not IN AL,DX or OUT DX,AL\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    signal(SIGSEGV, SIG_DFL);
}

} // namespace

std::string trap_missing()
{
    return "";
}

void install_trap(Bus *bus)
{
    if (bus != nullptr && g_bus == nullptr) {
        struct sigaction action = {};
        action.sa_sigaction = on_segv;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previous);
    } else if (bus == nullptr && g_bus != nullptr) {
        sigaction(SIGSEGV, &g_previous, nullptr);
    }
    g_bus = bus;
}

} // namespace sim
