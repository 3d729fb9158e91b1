// delay.cpp - the delay unit: 50,000 iterations of an empty loop, the library's only measure of time.
#include "port_link.h"

void spin_delay(uint32_t units)
{
    for (; units != 0; --units) {
        // volatile keeps the optimiser from deleting the loop: it is the only clock we have.
        volatile uint32_t counter = DELAY_LOOP_COUNT;
        while (counter != 0)
            counter = counter - 1;
    }
}
