// port_io_gnu.cpp - 8-bit port input and output for GCC and Clang on x86.
#include "port_link.h"

// The "d" constraint forces the DX forms (IN AL,DX and OUT DX,AL): the ports are above 0xFF anyway.
// The memory clobber keeps buffer accesses from moving across a port access.
uint8_t read_port(uint16_t port)
{
    uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "d"(port) : "memory");
    return value;
}

void write_port(uint16_t port, uint8_t value)
{
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "d"(port) : "memory");
}
