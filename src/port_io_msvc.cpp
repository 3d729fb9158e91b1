// port_io_msvc.cpp - 8-bit port input and output for MSVC, through its intrinsics.
#include "port_link.h"

#include <intrin.h>

uint8_t read_port(uint16_t port)
{
    return __inbyte(port);
}

void write_port(uint16_t port, uint8_t value)
{
    __outbyte(port, value);
}
