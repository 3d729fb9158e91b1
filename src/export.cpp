// export.cpp - fm_kestro, the library's one export: the transfer, called as a host calls it.
#include "kestro.h"
#include "transfer.h"

extern "C" KESTRO_API int32_t KESTRO_CALL fm_kestro(uint8_t *buffer)
{
    return transfer(buffer);
}
