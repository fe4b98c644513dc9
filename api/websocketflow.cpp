#include "api/websocketflow.h"

#include <QByteArray>
#include <QString>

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

} // namespace WebSocketFlow
