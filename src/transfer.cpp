// transfer.cpp - one call of fm_kestro: send one framed request, read the framed reply into the same buffer.
#include "transfer.h"

#include "kestro.h"
#include "port_link.h"
#include "stamp.h"

namespace {

constexpr uint32_t REPLY_LIMIT = 120; // longest reply taken at its declared length
constexpr uint32_t REPLY_CUT = 100;   // what a longer declared reply is cut to

int32_t fail_send(uint8_t *buffer, int32_t result)
{
    buffer[0] = 0;
    buffer[1] = KESTRO_STATUS_SEND_TIMEOUT;
    return result;
}

int32_t fail_receive(uint8_t *buffer, int32_t result, uint8_t phase)
{
    buffer[0] = 0;
    buffer[1] = KESTRO_STATUS_RECV_TIMEOUT;
    buffer[2] = phase;
    return result;
}

} // namespace

int32_t transfer(uint8_t *buffer)
{
    stamp_request(buffer); // before N is read: the stamp and the raised N are what go out

    // Request frame: L, L, the N request bytes, then the sum of all of them; L = N - 1.
    const uint32_t n = buffer[0];
    const uint8_t length = uint8_t(n - 1);
    uint8_t sum = uint8_t(length + length);

    if (wait_write_ready())
        return fail_send(buffer, KESTRO_SEND_LENGTH1);
    write_port(DATA_PORT, length);
    if (wait_write_ready())
        return fail_send(buffer, KESTRO_SEND_LENGTH2);
    write_port(DATA_PORT, length);
    for (uint32_t i = 1; i <= n; ++i) {
        if (wait_write_ready())
            return fail_send(buffer, KESTRO_SEND_BYTE);
        write_port(DATA_PORT, buffer[i]);
        sum = uint8_t(sum + buffer[i]);
    }
    if (wait_write_ready())
        return fail_send(buffer, KESTRO_SEND_CHECKSUM);
    write_port(DATA_PORT, sum);
    // Nothing more to write: this only waits until the device has taken the checksum.
    if (wait_write_ready())
        return fail_send(buffer, KESTRO_SEND_DONE);

    // Reply frame: L1, L2, M = L2 + 1 bytes, checksum. L1 only enters the sum.
    sum = 0;
    uint8_t declared = 0;
    for (int i = 0; i < 2; ++i) {
        if (wait_read_ready())
            return fail_receive(buffer, KESTRO_RECV_LENGTH, KESTRO_PHASE_LENGTH);
        declared = read_port(DATA_PORT);
        sum = uint8_t(sum + declared);
    }
    uint32_t m = declared + 1u;
    if (m > REPLY_LIMIT)
        m = REPLY_CUT; // the rest of such a reply stays unread
    buffer[0] = uint8_t(m);
    buffer[1] = 0;
    for (uint32_t k = 0; k < m; ++k) {
        if (wait_read_ready())
            return fail_receive(buffer, KESTRO_RECV_BYTE, KESTRO_PHASE_BYTES);
        buffer[2 + k] = read_port(DATA_PORT);
        sum = uint8_t(sum + buffer[2 + k]);
    }
    if (wait_read_ready())
        return fail_receive(buffer, KESTRO_RECV_CHECKSUM, KESTRO_PHASE_CHECKSUM);
    if (read_port(DATA_PORT) != sum) {
        buffer[0] = 0;
        buffer[1] = KESTRO_STATUS_BAD_CHECKSUM;
        return KESTRO_RECV_CHECKSUM;
    }
    return KESTRO_OK;
}
