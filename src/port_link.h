// port_link.h - the device's two port registers, the busy-wait delay and the two status waits.
#ifndef KESTRO_PORT_LINK_H
#define KESTRO_PORT_LINK_H

#include <cstdint>

constexpr uint16_t PORT_BASE = 0x278;
constexpr uint16_t DATA_PORT = PORT_BASE + 0;   // one byte each way
constexpr uint16_t STATUS_PORT = PORT_BASE + 2; // read only
constexpr uint8_t STATUS_WRITE_READY = 0x80;    // the device will take a byte
constexpr uint8_t STATUS_READ_READY = 0x20;     // the device holds a byte

constexpr uint32_t DELAY_LOOP_COUNT = 50000; // empty iterations in one delay unit
constexpr uint32_t POLLS_PER_BURST = 100;    // re-reads after the first read of a burst
constexpr uint32_t EXTRA_BURSTS = 50;        // bursts after the first before giving up

// The processor's own 8-bit IN and OUT, executed in the calling process.
uint8_t read_port(uint16_t port);
void write_port(uint16_t port, uint8_t value);

void spin_delay(uint32_t units);

// 0 once the status bit is seen, 1 on time-out.
uint8_t wait_write_ready();
uint8_t wait_read_ready();

#endif
