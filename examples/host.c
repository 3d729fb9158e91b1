/* host.c - a host program as its developer would write it: load Kestro from beside the program, look
 * up fm_kestro, call it through the stdcall pointer type, read the result and the buffer. It makes a
 * fixed series of calls and prints each outcome on one line, so that two runs can be compared.
 *
 *   host [LIBRARY]    default: Kestro.dll or libKestro.so beside the program
 *
 * Never by its bare name from wherever Windows' search order finds it: where the DLL beside the
 * program is missing, that search goes on to the current folder, and a Kestro.dll planted there
 * would be loaded instead. */
#include "kestro.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static fm_kestro_fn load(const char *path)
{
    /* Beside the program, else System32; never the current folder. */
    HMODULE module = path ? LoadLibraryA(path)
                          : LoadLibraryExA("Kestro.dll", NULL,
                                           LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? (fm_kestro_fn)(void *)GetProcAddress(module, "fm_kestro") : NULL;
}
#else
#include <dlfcn.h>
#include <unistd.h>
static fm_kestro_fn load(const char *path)
{
    /* Beside the program: its own path with the file name replaced. */
    char beside[4096] = "";
    const ssize_t n = readlink("/proc/self/exe", beside, sizeof beside - sizeof "libKestro.so");
    char *slash = n > 0 ? strrchr((beside[n] = '\0', beside), '/') : NULL;
    if (slash != NULL)
        strcpy(slash + 1, "libKestro.so");
    void *module = dlopen(path ? path : beside, RTLD_NOW);
    fm_kestro_fn fn = NULL;
    if (module) {
        void *symbol = dlsym(module, "fm_kestro");
        memcpy(&fn, &symbol, sizeof fn);
    }
    return fn;
}
#endif

/* N, then the request: command code first. */
static const char *const REQUESTS[] = {
    "01 41",    /* plain */
    "01 72",    /* dated: goes out as N = 7 */
    "02 70 05", /* dated after its parameter */
    "02 41 01", "02 41 02", "02 41 03", "02 41 04", "02 41 05", /* then the failures, one per site */
    "02 41 06", "02 41 07", "02 41 08",
    "02 41 09", /* a wrong reply checksum */
    "02 41 0A", /* a long reply, cut to 100 bytes */
    "02 22 05", /* dated, and the device does not take it */
};

int main(int argc, char **argv)
{
    fm_kestro_fn fm_kestro = load(argc > 1 ? argv[1] : NULL);
    if (fm_kestro == NULL) {
        fprintf(stderr, "host: cannot load the Kestro library\n");
        return 1;
    }
    for (size_t k = 0; k < sizeof REQUESTS / sizeof REQUESTS[0]; ++k) {
        uint8_t buffer[KESTRO_BUFFER_SIZE] = {0};
        size_t n = 0;
        /* strtoul stops at the end of the string: no step can pass its final NUL. */
        const char *p = REQUESTS[k];
        for (char *end;; p = end) {
            const unsigned long byte = strtoul(p, &end, 16);
            if (end == p || n == sizeof buffer)
                break;
            buffer[n++] = (uint8_t)byte;
        }
        const int32_t result = fm_kestro(buffer);
        printf("call %u: request %s, result %d, buffer", (unsigned)k + 1, REQUESTS[k], (int)result);
        for (size_t i = 0; i < sizeof buffer; ++i)
            printf(" %02X", buffer[i]);
        printf("\n");
    }
    return 0;
}
