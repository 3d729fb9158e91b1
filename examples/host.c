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
/* The library's full path, and why it did not load. */
static char g_path[MAX_PATH], g_why[64];

static fm_kestro_fn load(const char *path)
{
    /* Beside the program: its own full path with the file name replaced. A full path is never
     * searched for, on every Windows from 95 on. */
    const DWORD n = GetModuleFileNameA(NULL, g_path, MAX_PATH);
    char *slash = n > 0 && n < MAX_PATH ? strrchr(g_path, '\\') : NULL;
    HMODULE module = NULL;
    if (path != NULL && strlen(path) < MAX_PATH)
        strcpy(g_path, path);
    else if (slash != NULL && (size_t)(slash + 1 - g_path) + sizeof "Kestro.dll" <= MAX_PATH)
        strcpy(slash + 1, "Kestro.dll");
    else
        strcpy(g_path, "(a path longer than MAX_PATH)");
    module = LoadLibraryA(g_path);
    if (module == NULL) {
        sprintf(g_why, "LoadLibrary failed with error %lu", (unsigned long)GetLastError());
        return NULL;
    }
    fm_kestro_fn fn = (fm_kestro_fn)(void *)GetProcAddress(module, "fm_kestro");
    if (fn == NULL)
        strcpy(g_why, "it has no fm_kestro");
    return fn;
}
#else
#include <dlfcn.h>
#include <unistd.h>
/* The library's full path, and why it did not load. */
static char g_path[4096], g_why[4096];

static fm_kestro_fn load(const char *path)
{
    /* Beside the program: its own path with the file name replaced. */
    const ssize_t n = readlink("/proc/self/exe", g_path, sizeof g_path - sizeof "libKestro.so");
    char *slash = n > 0 ? strrchr((g_path[n] = '\0', g_path), '/') : NULL;
    if (path != NULL && strlen(path) < sizeof g_path)
        strcpy(g_path, path);
    else if (slash != NULL)
        strcpy(slash + 1, "libKestro.so");
    void *module = dlopen(g_path, RTLD_NOW);
    fm_kestro_fn fn = NULL;
    if (module == NULL) {
        snprintf(g_why, sizeof g_why, "%s", dlerror());
        return NULL;
    }
    void *symbol = dlsym(module, "fm_kestro");
    memcpy(&fn, &symbol, sizeof fn);
    if (fn == NULL)
        strcpy(g_why, "it has no fm_kestro");
    return fn;
}
#endif

/* N, then the request: command code first. Each comment begins with the result that
 * examples/rehearsal.device gives the call, in this order (the simulator keeps each rule's turn). */
static const char *const REQUESTS[] = {
    "02 41 05", /* result 0: a plain request, echoed */
    "01 72",    /* result 0: dated: goes out as N = 7, stamped, and the script answers 72 00 */
    "02 70 05", /* result 8: dated after its parameter; the reply's checksum is wrong (status 4) */
    "00",       /* result 2: the empty request; the device does not take the second length byte */
    "02 22 05", /* result 3: dated; the device does not take its stamp, a request byte */
    "01 62",    /* result 4: the device does not take the checksum byte */
    "01 65",    /* result 5: the device is not ready again after the checksum */
    "01 63",    /* result 6: no reply length byte comes */
    "01 61",    /* result 7: a reply byte does not come */
    "01 66",    /* result 8: the reply's checksum byte does not come (status 2, phase 3) */
    "01 64",    /* result 0: a long reply, cut to 100 bytes */
    "01 60",    /* result 0: L1 differs from L2, which the library accepts */
    "02 41 07", /* result 0: any other 41, the first time */
    "02 41 08", /* result 7: any other 41 again: a reply byte does not come */
};
/* Result 1 (a device that takes nothing) would need '* -> silent', which answers every call. */

int main(int argc, char **argv)
{
    fm_kestro_fn fm_kestro = load(argc > 1 ? argv[1] : NULL);
    if (fm_kestro == NULL) {
        fprintf(stderr, "host: cannot load the Kestro library %s: %s\n", g_path, g_why);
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
        /* The buffer's head: on success the reply's count, 0 and its bytes; on a failure the
         * status and, after a receive time-out, the phase. */
        const size_t shown = result == KESTRO_OK ? 2u + buffer[0] : buffer[1] == KESTRO_STATUS_RECV_TIMEOUT ? 3 : 2;
        printf("call %u: request %s, result %d, buffer", (unsigned)k + 1, REQUESTS[k], (int)result);
        for (size_t i = 0; i < shown; ++i)
            printf(" %02X", buffer[i]);
        printf("\n");
    }
    return 0;
}
