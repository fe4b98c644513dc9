#pragma once

#include <QtGlobal>

class QByteArray;
class QString;

// What a WebSocket client costs the server while Qt's WebSocket reads it, counted as it is
// stored. (How much of its stream is read, and when, is its connection's business:
// pacedwebsocket.h.)
//
// GUI thread (the thread of the sockets).
namespace WebSocketFlow {

// Bytes a frame of an unfinished message holds in Qt's message buffer, as stored there (text in
// UTF-16, two bytes a character), with a quarter more for the room the buffer grows into and the
// heap blocks its growth leaves behind (measured with bench/api_heldmemory.py: 120 messages of
// two 1 MiB frames and a half took 1.17 times their UTF-16 size as text, 1.27 times as binary).
qint64 storedTextBytes(const QString &frame);
qint64 storedBinaryBytes(const QByteArray &frame);

// Bytes a whole text message holds while it waits in a queue entry of entryBytes: its
// characters (UTF-16, with the string's header and spare room), the allocator's rounding and
// bookkeeping, and the entry counted twice for the blocks and spare room of the queue.
qint64 queuedTextBytes(const QString &text, qint64 entryBytes);

} // namespace WebSocketFlow
