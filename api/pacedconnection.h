#pragma once

#include "api/connectionlimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QTcpSocket>

class CappedTcpServer;

// One client connection as the server behind the listener reads it: a stand-in socket that owns
// the real connection (the wire) and hands the reader only what is its turn, at the pace the
// client takes its replies. The pacing rule is the same on both ports; what a turn is (one HTTP
// request, whole WebSocket frames) is the business of the subclass (pacedsocket.h,
// pacedwebsocket.h).
//
// Reading: the wire takes at most ReadChunkBytes from the kernel per turn of the event loop;
// bytes taken and not yet handed on wait here up to the subclass's read-ahead, the rest waits in
// the kernel, whose buffers hold the client back. Each byte is taken once, checked by the
// subclass as it arrives (follow) and counted by the subclass through the listener's shared
// maximum of held bytes. Nothing is handed on while the client's replies fill its reply window
// (bytesToWrite() of the wire at or over ConnectionLimits::replyWindowBytes).
//
// Writing: whatever the reader writes goes to the wire as it is; writeWhole writes a whole
// array sharing its bytes. bytesToWrite() is the wire's unsent bytes, bytesWritten is emitted as
// the wire writes, disconnected when the wire goes.
//
// Time: while reply bytes wait unsent the client must take some of them within
// ConnectionLimits::unreadReplyIdleMs (unreadRepliesDeadlineMs); a client taking a big reply
// slowly is never cut for it. Other limits are the subclass's (deadlineMs).
//
// Owned by its listener until handed on, then by the reader; owns the wire. Thread of the
// listener (GUI thread); the listener must outlive this socket's signals.
class PacedConnection : public QTcpSocket
{
    Q_OBJECT
public:
    // Most bytes the wire takes from the kernel in one turn of the event loop.
    static constexpr qint64 ReadChunkBytes = 128 * 1024;
    // Bytes taken and not yet handed on, ahead of the reader's turn.
    static constexpr qint64 ReadAheadBytes = 64 * 1024;

    // Takes ownership of wire (connected).
    PacedConnection(QTcpSocket *wire, CappedTcpServer *listener);
    ~PacedConnection() override;

    QTcpSocket *wire() const { return m_wire; }

    // Writes bytes to the wire sharing them (QIODevice::write of a QByteArray keeps a big array
    // as it is; through writeData it would be copied, and a big reply's copy held the GUI thread
    // for a fifth of a second). Nothing after a refusal.
    void writeWhole(const QByteArray &bytes);
    // Writes bytes to any socket sharing them: through writeWhole for a paced connection.
    static void writeShared(QTcpSocket *socket, const QByteArray &bytes);
    // Refused: what the client still sends is dropped unread, answer (if any) is written and the
    // connection closed by closeByMs (listener's clock); without an answer, or while an answer
    // is partly written (its rest leaving in pieces, which the refusal's bytes must not land
    // inside), it is cut at once.
    void refuse(const QByteArray &answer, qint64 closeByMs);
    bool isRefused() const { return m_refused; }
    // Ends the connection at once with a reset, dropping what waits in the kernel both ways (a
    // client that reads nothing would otherwise never see its end).
    void cut();
    // Ends any socket at once: cut() for a paced connection, else abort().
    static void cut(QTcpSocket *socket);
    // The refused connection's time to close (listener's clock).
    qint64 closeByMs() const { return m_closeByMs; }

    // When the connection's time is up (ms on the listener's clock; 0: no limit now), and
    // whether running out of it is the client's fault (a refusal) or a quiet end.
    virtual qint64 deadlineMs() = 0;
    virtual bool expiryIsFault() const = 0;
    // Running out of time now would be for reply bytes left untaken.
    bool expiryIsUnreadReplies() const;

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void disconnectFromHost() override;

protected:
    // Checks bytes just taken from the wire (they follow takenBytes() in the stream) and counts
    // them as held; false when the connection was refused for them (they are then dropped).
    virtual bool follow(const QByteArray &fresh) = 0;
    // Hands on what is the reader's turn (through handOn).
    virtual void serve() = 0;
    // Bytes taken and not yet handed on that may wait here before more is taken.
    virtual qint64 readAheadLimit() const { return ReadAheadBytes; }
    // The reader read bytes handed on.
    virtual void consumed(qint64 bytes) { Q_UNUSED(bytes); }
    // The client took reply bytes (the wire wrote them).
    virtual void repliesTaken() { }
    // A queued turn (serveLater) begins.
    virtual void nextTurn();
    // An answer is partly written and more of it is to come.
    virtual bool answerUnderWay() const { return false; }
    // Bytes written to the wire so far.
    qint64 writtenBytes() const { return m_written; }

    // Takes what the kernel holds, chunk by chunk, while the read-ahead allows.
    void take();
    // Once, in a later turn of the event loop: nextTurn.
    void serveLater();
    // Makes the stream up to streamEnd readable and tells the reader (readyRead).
    void handOn(qint64 streamEnd);
    bool handingOn() const { return m_handingOn; }
    // The client's unsent replies fill its reply window: nothing is handed on meanwhile.
    bool repliesFillWindow() const;
    // While reply bytes wait: when the client must have taken some; 0 when none wait.
    qint64 unreadRepliesDeadlineMs();
    // When the last reply bytes left (the wire's unsent bytes reached 0); 0 while some wait.
    qint64 allSentMs();

    CappedTcpServer *listener() const { return m_listener; }
    const ConnectionLimits &limits() const;
    qint64 nowMs() const;
    // Stream offsets: bytes taken from the wire, handed on, read by the reader.
    qint64 takenBytes() const { return m_taken; }
    qint64 releasedBytes() const { return m_released; }
    qint64 aheadBytes() const { return m_taken - m_released; }
    // Bytes of the stream in [from, takenBytes()) that are still kept (from >= what was read).
    QByteArrayView kept(qint64 from) const;

    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void onWireWritten(qint64 bytes);
    void onWireDisconnected();
    void noteWrite();

    QTcpSocket *m_wire;
    CappedTcpServer *m_listener;
    // The stream taken from the wire and not yet read: [m_readAt, m_releasedEnd) handed on,
    // [m_releasedEnd, end) waiting for its turn.
    QByteArray m_bytes;
    qsizetype m_readAt = 0;
    qsizetype m_releasedEnd = 0;
    qint64 m_taken = 0;
    qint64 m_released = 0;
    bool m_refused = false;
    qint64 m_closeByMs = 0;
    bool m_handingOn = false; // the reader handles what was just handed on
    bool m_serveQueued = false;
    qint64 m_lastTakenMs = 0; // the client last took reply bytes (or had none waiting)
    qint64 m_allSentMs = 0; // the wire's unsent bytes last reached 0; 0 while some wait
    qint64 m_written = 0;
};
