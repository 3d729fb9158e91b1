// rehearse.cpp - a program that only calls fm_kestro: run against the installed simulator library
// (LD_LIBRARY_PATH=PREFIX/lib/simulator) and a device script (KESTRO_DEVICE), it needs no ports.
#include <kestro.h>

#include <cstdio>

int main()
{
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
    const int32_t result = fm_kestro(buffer);
    std::printf("result %d, buffer %02X %02X %02X %02X\n", result, buffer[0], buffer[1], buffer[2], buffer[3]);
    return result;
}
