/* import_consumer.c - a host linked against an import library instead of calling LoadLibrary.
 * Its reference to fm_kestro makes the link fail unless the library names the export as this
 * host's compiler does (_fm_kestro@4 for 32-bit stdcall), and the program starts only once the
 * loader has found fm_kestro in Kestro.dll; it then exits with 7. No C runtime: entry is start. */
#include "kestro.h"

int KESTRO_CALL start(void)
{
    fm_kestro_fn volatile found = fm_kestro;
    return found != 0 ? 7 : 1;
}
