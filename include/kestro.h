/* kestro.h - the one public interface of the Kestro device library. */
#ifndef KESTRO_H
#define KESTRO_H

#include <stdint.h>

/* stdcall on 32-bit Windows, where hosts declare the function that way;
 * the platform default everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define KESTRO_CALL __stdcall
#else
#define KESTRO_CALL
#endif

/* The Windows build exports through its .def file; elsewhere the library is
 * built with hidden visibility and this marks the one public symbol. */
#if !defined(_WIN32) && defined(__GNUC__)
#define KESTRO_API __attribute__((visibility("default")))
#else
#define KESTRO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A buffer this large holds any request, its date stamp, and any reply. */
#define KESTRO_BUFFER_SIZE 256

/* Result codes returned by fm_kestro. */
#define KESTRO_OK                 0 /* reply received, checksum agrees */
#define KESTRO_SEND_LENGTH1       1 /* device not ready for the first length byte */
#define KESTRO_SEND_LENGTH2       2 /* device not ready for the second length byte */
#define KESTRO_SEND_BYTE          3 /* device not ready for a request byte */
#define KESTRO_SEND_CHECKSUM      4 /* device not ready for the checksum byte */
#define KESTRO_SEND_DONE          5 /* device not ready again after the checksum */
#define KESTRO_RECV_LENGTH        6 /* a reply length byte did not come */
#define KESTRO_RECV_BYTE          7 /* a reply byte did not come */
#define KESTRO_RECV_CHECKSUM      8 /* checksum byte missing (status 2) or wrong (status 4) */

/* buffer[1] after a failed call. */
#define KESTRO_STATUS_SEND_TIMEOUT 1
#define KESTRO_STATUS_RECV_TIMEOUT 2
#define KESTRO_STATUS_BAD_CHECKSUM 4

/* buffer[2] with KESTRO_STATUS_RECV_TIMEOUT: the reply phase that stopped. */
#define KESTRO_PHASE_LENGTH   1
#define KESTRO_PHASE_BYTES    2
#define KESTRO_PHASE_CHECKSUM 3

/* On entry buffer[0] is the request length N and buffer[1..N] the request,
 * command code first. On return with KESTRO_OK buffer[0] is the reply length M,
 * buffer[1] is 0 and buffer[2..M+1] the reply; otherwise buffer[0] is 0,
 * buffer[1] a status and, for KESTRO_STATUS_RECV_TIMEOUT, buffer[2] a phase.
 * The buffer must hold KESTRO_BUFFER_SIZE bytes. One call at a time. */
KESTRO_API int32_t KESTRO_CALL fm_kestro(uint8_t *buffer);

/* The pointer type a host looks up under the name "fm_kestro". */
typedef int32_t (KESTRO_CALL *fm_kestro_fn)(uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif /* KESTRO_H */
