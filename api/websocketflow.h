#pragma once

#include <QtGlobal>

class QByteArray;
class QString;
class QTcpSocket;

// What a WebSocket client costs the server while Qt's WebSocket reads it, counted as it is
// stored, and how much of its stream is read in one turn of the event loop.
//
// Qt's WebSocket handles every whole frame waiting in its TCP socket at each readyRead, and the
// socket takes all the kernel holds: a flood of small commands arriving at once was handled in
// one turn of seconds. The socket's read buffer is therefore kept to a window, widened to one
// whole frame only while a frame bigger than the window waits to be complete (Qt reads a frame's
// payload only once all of it is in the socket). What is not read waits in the kernel, whose
// buffers hold the client back.
//
// GUI thread (the thread of the sockets).
namespace WebSocketFlow {

// Longest frame head: two bytes, an eight-byte length and the mask.
constexpr qint64 MaxFrameHeadBytes = 14;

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

// Sets how much tcp reads per turn after Qt's WebSocket has handled what arrived: windowBytes,
// or a whole frame of maxFrameBytes while the waiting bytes fill the window (a frame bigger than
// it is not complete yet).
void adjustReadWindow(QTcpSocket *tcp, qint64 windowBytes, qint64 maxFrameBytes);

// Stops tcp from taking anything more from the kernel (what is in its buffer stays: at most an
// incomplete frame), and lets it read again (a window of windowBytes, widened as above).
void pauseReading(QTcpSocket *tcp);
void resumeReading(QTcpSocket *tcp, qint64 windowBytes, qint64 maxFrameBytes);

} // namespace WebSocketFlow
