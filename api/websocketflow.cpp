#include "api/websocketflow.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

namespace WebSocketFlow {

namespace {

qint64 withGrowth(qint64 bytes)
{
    return bytes + bytes / 4;
}

} // namespace

qint64 storedTextBytes(const QString &frame)
{
    return withGrowth(qint64(frame.size()) * qint64(sizeof(QChar)));
}

qint64 storedBinaryBytes(const QByteArray &frame)
{
    return withGrowth(frame.size());
}

qint64 queuedTextBytes(const QString &text, qint64 entryBytes)
{
    // A string's block: a 16-byte header, its room in UTF-16 and the terminating zero; the
    // allocator adds 8 bytes and rounds up to 16. The queue's blocks and spare room are counted
    // as much again as its entries take.
    constexpr qint64 header = 16;
    const qint64 block = header + (qint64(text.capacity()) + 1) * qint64(sizeof(QChar));
    const qint64 allocated = (block + 8 + 15) / 16 * 16;
    return allocated + 2 * entryBytes;
}

void adjustReadWindow(QTcpSocket *tcp, qint64 windowBytes, qint64 maxFrameBytes)
{
    const qint64 waiting = tcp->bytesAvailable();
    const qint64 current = tcp->readBufferSize();
    if (current > 0 && waiting >= current)
        tcp->setReadBufferSize(qMax(windowBytes, maxFrameBytes + MaxFrameHeadBytes));
    else if (current == 0 || (current > windowBytes && waiting < windowBytes))
        tcp->setReadBufferSize(windowBytes);
}

void pauseReading(QTcpSocket *tcp)
{
    // A read buffer no larger than what it holds takes nothing more (zero would mean no limit,
    // so an empty buffer may take one byte, which is no frame).
    tcp->setReadBufferSize(qMax<qint64>(1, tcp->bytesAvailable()));
}

void resumeReading(QTcpSocket *tcp, qint64 windowBytes, qint64 maxFrameBytes)
{
    tcp->setReadBufferSize(windowBytes);
    adjustReadWindow(tcp, windowBytes, maxFrameBytes);
}

} // namespace WebSocketFlow
