// call_direct.cpp - where there is one calling convention, a call is just a call.
#include "call_kestro.h"

int32_t call_kestro(fm_kestro_fn fn, uint8_t *buffer)
{
    return fn(buffer);
}
