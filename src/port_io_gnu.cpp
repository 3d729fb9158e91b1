// port_io_gnu.cpp - 8-bit port input and output for GCC and Clang on x86.
#include "port_insn_gnu.h"
#include "port_link.h"

uint8_t read_port(uint16_t port)
{
    return port_in8(port);
}

void write_port(uint16_t port, uint8_t value)
{
    port_out8(port, value);
}
