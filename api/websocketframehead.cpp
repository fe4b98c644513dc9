/*
 * Reads the header and payload sizes from the first bytes of a WebSocket frame, answering false
 * until the whole header has arrived.
 */
#include "api/websocketframehead.h"

namespace WebSocketFrameHead {

bool read(QByteArrayView bytes, Sizes *sizes)
{
    if (bytes.size() < 2)
        return false;
    const auto byte = [&](qsizetype at) { return quint8(bytes[at]); };
    const bool masked = (byte(1) & 0x80) != 0;
    const quint64 shortLength = byte(1) & 0x7f;
    // Example: a second byte of 0xFE is masked with a length of 126, so two length bytes follow
    // and the head is 2 + 2 + 4 = 8 bytes.
    const qsizetype lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    const qsizetype headBytes = 2 + lengthBytes + (masked ? 4 : 0);
    if (bytes.size() < headBytes)
        return false;
    quint64 length = lengthBytes == 0 ? shortLength : 0;
    // The extended length is big-endian, so each byte shifts in below the previous ones.
    for (qsizetype at = 2; at < 2 + lengthBytes; ++at)
        length = length << 8 | byte(at);
    sizes->headBytes = headBytes;
    sizes->payloadBytes = length;
    return true;
}

} // namespace WebSocketFrameHead
