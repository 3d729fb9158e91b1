// ports_win32.cpp - Windows has no call that grants port access: a port-access driver must have done it.
#include "ports.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr unsigned char OP_IN_AL_DX = 0xEC;
constexpr unsigned char OP_OUT_DX_AL = 0xEE;

// Without permission the library's first IN or OUT raises a privileged-instruction exception
// (Wine may report an access violation). That one case ends kestro with one line and exit 69,
// never with an unhandled exception; any other fault goes on as before. An unhandled-exception
// filter, not a vectored handler: every Windows from 95 and NT 4 has it.
LONG WINAPI on_exception(EXCEPTION_POINTERS *pointers)
{
    const EXCEPTION_RECORD &record = *pointers->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_PRIV_INSTRUCTION && record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    const unsigned char opcode = *static_cast<const unsigned char *>(record.ExceptionAddress);
    if (opcode != OP_IN_AL_DX && opcode != OP_OUT_DX_AL)
        return EXCEPTION_CONTINUE_SEARCH;
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: this process has no I/O-port permission for 0x278-0x27A; "
                         "a port-access driver must grant it\n");
    std::fflush(stderr);
    ExitProcess(EXIT_UNAVAILABLE);
}

} // namespace

bool open_device_ports(std::string &)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); // no crash dialog, whatever happens
    SetUnhandledExceptionFilter(on_exception);
    return true;
}
