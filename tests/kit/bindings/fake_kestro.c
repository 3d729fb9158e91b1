/* fake_kestro.c - a stand-in for the library that leaves each buffer as the next row of
   outcomes.table says, so that the bindings are held to every result, status and phase. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int32_t fm_kestro(uint8_t *buffer)
{
    static FILE *table;
    char line[1024];
    if (table == NULL && (table = fopen(getenv("KESTRO_OUTCOMES"), "r")) == NULL)
        return -1;
    while (fgets(line, sizeof line, table) != NULL) {
        char *result = strchr(line, '|'), *bytes = result == NULL ? NULL : strchr(result + 1, '|');
        if (line[0] == '#' || bytes == NULL)
            continue;
        *strchr(bytes + 1, '|') = '\0'; /* the buffer column alone */
        for (char *hex = strtok(bytes + 1, " "); hex != NULL; hex = strtok(NULL, " "))
            *buffer++ = (uint8_t)strtoul(hex, NULL, 16);
        return (int32_t)strtol(result + 1, NULL, 10);
    }
    return -1;
}
