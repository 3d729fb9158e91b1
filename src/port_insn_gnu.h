// port_insn_gnu.h - the processor's 8-bit IN and OUT for GCC and Clang on x86.
#ifndef KESTRO_PORT_INSN_GNU_H
#define KESTRO_PORT_INSN_GNU_H

#include <cstdint>

// The "d" constraint forces the DX forms (IN AL,DX and OUT DX,AL): the ports are above 0xFF anyway.
// The memory clobber keeps buffer accesses from moving across a port access.
inline uint8_t port_in8(uint16_t port)
{
    uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "d"(port) : "memory");
    return value;
}

inline void port_out8(uint16_t port, uint8_t value)
{
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "d"(port) : "memory");
}

#endif
