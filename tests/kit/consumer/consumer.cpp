// consumer.cpp - one exchange through the installed library, linked the ordinary way.
#include <kestro.h>

#include "bus.h"

#include <cstdio>

int main()
{
    sim::Device device; // echoes the request
    sim::Bus bus(device);
    uint8_t buffer[KESTRO_BUFFER_SIZE] = {2, 0x41, 0x05};
    const int32_t result = fm_kestro(buffer);
    std::printf("result %d, buffer %02X %02X %02X %02X\n", result, buffer[0], buffer[1], buffer[2], buffer[3]);
    return result == KESTRO_OK && buffer[0] == 2 && buffer[1] == 0 && buffer[2] == 0x41 && buffer[3] == 0x05 ? 0 : 1;
}
