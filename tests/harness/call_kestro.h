// call_kestro.h - every test calls the library through here, as a host calls it.
#ifndef KESTRO_TEST_CALL_KESTRO_H
#define KESTRO_TEST_CALL_KESTRO_H

#include "kestro.h"

// Calls fn(buffer). On 32-bit Windows it also checks, by running it, that the callee is stdcall:
// ESP must be where it was before the argument was pushed.
int32_t call_kestro(fm_kestro_fn fn, uint8_t *buffer);

#endif
