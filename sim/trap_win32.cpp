// trap_win32.cpp - serve IN/OUT through a vectored exception handler, in 32- and 64-bit Windows processes.
#include "bus.h"

#include <windows.h>

#include <cstdio>

namespace sim {

namespace {

// The only difference between the two widths: where the instruction pointer, AX and DX live.
#if defined(_WIN64)
using Register = DWORD64;
Register &pc(CONTEXT &c) { return c.Rip; }
Register &ax(CONTEXT &c) { return c.Rax; }
Register &dx(CONTEXT &c) { return c.Rdx; }
#else
using Register = DWORD;
Register &pc(CONTEXT &c) { return c.Eip; }
Register &ax(CONTEXT &c) { return c.Eax; }
Register &dx(CONTEXT &c) { return c.Edx; }
#endif

Bus *g_bus = nullptr;
void *g_handler = nullptr;

constexpr uint8_t OP_IN_AL_DX = 0xEC;
constexpr uint8_t OP_OUT_DX_AL = 0xEE;

LONG CALLBACK on_exception(EXCEPTION_POINTERS *pointers)
{
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    // Windows reports a port instruction without permission as a privileged instruction;
    // Wine, depending on the path, as that or as an access violation.
    if (g_bus == nullptr || (code != EXCEPTION_PRIV_INSTRUCTION && code != EXCEPTION_ACCESS_VIOLATION))
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT &context = *pointers->ContextRecord;
    const uint8_t opcode = *reinterpret_cast<const uint8_t *>(pc(context));
    const uint16_t port = uint16_t(dx(context));
    if (opcode == OP_IN_AL_DX) {
        ax(context) = (ax(context) & ~Register(0xFF)) | g_bus->in(port); // only AL changes
        pc(context) += 1;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (opcode == OP_OUT_DX_AL) {
        g_bus->out(port, uint8_t(ax(context)));
        pc(context) += 1;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    std::fprintf(stderr, "virtual port bus: exception 0x%08lX that is not IN AL,DX or OUT DX,AL\n", code);
    return EXCEPTION_CONTINUE_SEARCH; // a real fault goes on to whoever handles it, or ends the process
}

} // namespace

void install_trap(Bus *bus)
{
    if (bus != nullptr && g_handler == nullptr)
        g_handler = AddVectoredExceptionHandler(1, on_exception);
    else if (bus == nullptr && g_handler != nullptr) {
        RemoveVectoredExceptionHandler(g_handler);
        g_handler = nullptr;
    }
    g_bus = bus;
}

} // namespace sim
