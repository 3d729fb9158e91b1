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

// Vectored handlers came with Windows XP: looked up at run time, so that kestro.exe still loads on
// Windows 98 and NT 4, where --hardware needs no trap.
using AddHandler = PVOID(WINAPI *)(ULONG, PVECTORED_EXCEPTION_HANDLER);
using RemoveHandler = ULONG(WINAPI *)(PVOID);
struct Handlers {
    AddHandler add = nullptr;
    RemoveHandler remove = nullptr;
};

const Handlers &handlers()
{
    static const Handlers found = [] {
        Handlers h;
        if (HMODULE kernel32 = GetModuleHandleA("KERNEL32.dll")) {
            h.add = reinterpret_cast<AddHandler>(reinterpret_cast<void *>(GetProcAddress(kernel32, "AddVectoredExceptionHandler")));
            h.remove = reinterpret_cast<RemoveHandler>(
                reinterpret_cast<void *>(GetProcAddress(kernel32, "RemoveVectoredExceptionHandler")));
        }
        return h;
    }();
    return found;
}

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

std::string trap_missing()
{
    if (handlers().add != nullptr && handlers().remove != nullptr)
        return "";
    return "the simulated bus needs Windows XP or later: this Windows' KERNEL32.dll has no "
           "AddVectoredExceptionHandler; --hardware works without it";
}

void install_trap(Bus *bus)
{
    if (!trap_missing().empty())
        return;
    if (bus != nullptr && g_handler == nullptr)
        g_handler = handlers().add(1, on_exception);
    else if (bus == nullptr && g_handler != nullptr) {
        handlers().remove(g_handler);
        g_handler = nullptr;
    }
    g_bus = bus;
}

} // namespace sim
