// transfer.h - the whole of one fm_kestro call; each build of the library exports it its own way.
#ifndef KESTRO_TRANSFER_H
#define KESTRO_TRANSFER_H

#include <cstdint>

// Stamps the request where it carries a date, sends it, reads the reply into the same buffer and
// returns the result code 0 to 8.
int32_t transfer(uint8_t *buffer);

#endif
