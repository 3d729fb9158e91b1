// trap_win32.cpp - serve IN/OUT through a vectored exception handler on 64-bit Windows.
#include "bus.h"

#include <windows.h>

#include <cstdio>

namespace sim {

namespace {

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
    CONTEXT *context = pointers->ContextRecord;
    const uint8_t opcode = *reinterpret_cast<const uint8_t *>(context->Rip);
    const uint16_t port = uint16_t(context->Rdx);
    if (opcode == OP_IN_AL_DX) {
        context->Rax = (context->Rax & ~DWORD64(0xFF)) | g_bus->in(port); // only AL changes
        context->Rip += 1;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (opcode == OP_OUT_DX_AL) {
        g_bus->out(port, uint8_t(context->Rax));
        context->Rip += 1;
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
