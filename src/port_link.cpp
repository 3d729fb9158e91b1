// port_link.cpp - status polling; the time-outs are counted in reads and delay units, never timed.
#include "port_link.h"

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
