// port_link.cpp - busy-wait delay and status polling; the time-outs are counted, never timed.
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

// Up to 51 bursts of 101 status reads, one delay unit before each burst.
static uint8_t wait_status(uint8_t bit)
{
    spin_delay(1);
    (void)read_port(STATUS_PORT); // a dummy read lets the register settle after the delay
    uint32_t polls_left = POLLS_PER_BURST;
    uint32_t bursts_left = EXTRA_BURSTS;
    for (;;) {
        if (read_port(STATUS_PORT) & bit)
            return 0;
        if (polls_left != 0) {
            --polls_left;
            continue;
        }
        if (bursts_left == 0)
            return 1;
        --bursts_left;
        polls_left = POLLS_PER_BURST;
        spin_delay(1);
    }
}

uint8_t wait_write_ready()
{
    return wait_status(STATUS_WRITE_READY);
}

uint8_t wait_read_ready()
{
    return wait_status(STATUS_READ_READY);
}
