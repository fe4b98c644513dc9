#pragma once

#include "api/requestframer.h"

#include <QByteArray>
#include <QTcpSocket>

#include <deque>

class CappedTcpServer;

// One HTTP connection as the server behind the listener sees it: a stand-in socket that owns the
// real one (the wire) and hands its reader one request at a time, at the pace the client takes
// its answers.
//
// The wire takes at most ReadChunkBytes from the kernel per turn of the event loop. Each byte is
// checked once, as it is taken (RequestFramer: a request that Qt's server would read differently
// is refused before any of it reaches the reader), and counted toward the shared maximum as
// stored until its request is answered. The bytes of the request being read flow to the reader
// as they arrive; the next request is handed on only once the answer to the previous one is
// written (answerWritten) and the answers the client has not yet taken (bytesToWrite of the wire)
// are under the connection limits' reply window. Meanwhile at most ReadAheadBytes of following
// requests are taken; the rest waits in the kernel, whose buffers hold the client back. What the
// reader reads, what the wire took and what was answered are counted here, without asking the
// kernel.
//
// Time limits (deadlineMs): none while an answer is being prepared (from the end of a request
// to answerWritten); while answers wait unsent, the client must take some of them within the
// unread-reply idle time, however long one answer takes to leave; otherwise the time to a
// complete head, to the end of the body, and the idle time between requests.
//
// Writes go to the wire as they are (one answer in one write is one system call). Owned by its
// listener until handed on, then by the reader (Qt's server deletes it once disconnected); owns
// the wire. Thread of the listener (GUI thread).
class PacedSocket : public QTcpSocket
{
    Q_OBJECT
public:
    // Most bytes the wire takes from the kernel in one turn of the event loop.
    static constexpr qint64 ReadChunkBytes = 128 * 1024;
    // Bytes of requests pipelined behind the one being answered that are taken (and checked)
    // before their turn.
    static constexpr qint64 ReadAheadBytes = 64 * 1024;

    // Takes ownership of wire (connected); listener must outlive this socket's signals.
    PacedSocket(QTcpSocket *wire, CappedTcpServer *listener);
    ~PacedSocket() override;

    QTcpSocket *wire() const { return m_wire; }

    // Writes one whole answer to the wire sharing its bytes (QIODevice::write of a QByteArray
    // keeps a big array as it is; through writeData it would be copied, and a big reply's copy
    // held the GUI thread for a fifth of a second).
    void writeWhole(const QByteArray &answer);
    // The whole answer to the request last handed on is written: the next may follow.
    void answerWritten();
    // Refused: what the client still sends is dropped unread, answer (if any) is written and the
    // connection closed; without an answer it is cut at once.
    void refuse(const QByteArray &answer, qint64 closeByMs);

    // When the connection's time is up (ms on the listener's clock; 0: no limit now), and
    // whether running out of it is the client's fault (a refusal) or a quiet end.
    qint64 deadlineMs();
    bool expiryIsFault() const;
    bool expiryIsUnreadReplies() const;

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void disconnectFromHost() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    enum class Phase {
        Idle, // no request begun (a new connection, or after an answer)
        Headers, // a request handed on, its head not complete
        Body, // its head handed on, not its end
        Answering, // handed on whole, its answer not yet written
        Refused
    };
    enum class Mark { HeadEnd, RequestEnd };
    struct StreamMark
    {
        qint64 offset; // in the stream, just after the mark
        Mark kind;
        qint64 pieces; // body pieces of the stream up to the mark
    };

    void take();
    bool follow(const QByteArray &fresh);
    void serve();
    void serveLater();
    void onWireDisconnected();
    qint64 aheadBytes() const { return m_bytes.size() - m_releasedEnd; }
    qint64 nowMs() const;

    QTcpSocket *m_wire;
    CappedTcpServer *m_listener;
    RequestFramer m_framer;
    // The stream taken from the wire and not yet read: [m_readAt, m_releasedEnd) handed on,
    // [m_releasedEnd, end) waiting for its turn.
    QByteArray m_bytes;
    qsizetype m_readAt = 0;
    qsizetype m_releasedEnd = 0;
    qint64 m_taken = 0; // stream bytes taken from the wire
    qint64 m_released = 0; // stream bytes handed on
    qint64 m_answeredEnd = 0; // stream offset after the last answered request
    qint64 m_answeredPieces = 0; // body pieces up to m_answeredEnd
    qint64 m_answeringPieces = 0; // body pieces up to the end of the request being answered
    qint64 m_heads = 0; // framer marks noted so far
    qint64 m_ends = 0;
    std::deque<StreamMark> m_marks; // ahead of m_released
    Phase m_phase = Phase::Idle;
    bool m_answered = false; // at least one answer written
    bool m_serveQueued = false;
    bool m_handingOn = false; // the reader handles what was just handed on
    qint64 m_deadlineMs = 0;
    qint64 m_lastTakenMs = 0; // the client last took answer bytes (or had none waiting)
};
