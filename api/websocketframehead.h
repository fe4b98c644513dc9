#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The head of one WebSocket frame as RFC 6455 (5.2) lays it out: two bytes (FIN, opcode, MASK
// bit, a 7-bit length), then a 16- or 64-bit length when the 7 bits say 126 or 127, then the
// four mask bytes when the MASK bit is set. Only the sizes are read; what the bits mean is Qt's
// WebSocket's business.
namespace WebSocketFrameHead {

// Longest frame head: two bytes, an eight-byte length and the mask.
constexpr qint64 MaxBytes = 14;

struct Sizes
{
    qint64 headBytes = 0; // 2 to 14
    quint64 payloadBytes = 0; // as announced (a 64-bit length may say anything)
};

// Reads the sizes of the frame that begins bytes; false while its head is not complete.
bool read(QByteArrayView bytes, Sizes *sizes);

} // namespace WebSocketFrameHead
