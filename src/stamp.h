// stamp.h - the local date and time written into requests that carry one.
#ifndef KESTRO_STAMP_H
#define KESTRO_STAMP_H

#include <cstdint>

// Where the stamp of a request with this command code goes: buffer index 3 for 0x22, 0x70 and
// 0x71, 2 for 0x72; 0 for a request that carries none.
uint32_t stamp_place(uint8_t code);

// For command codes 0x22, 0x70, 0x71 and 0x72 writes minute, hour, day, month, year low and
// high byte at a fixed place and raises N by 6; leaves any other request untouched.
uint8_t *stamp_request(uint8_t *buffer);

#endif
