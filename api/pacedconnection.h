#pragma once

#include "api/connectionlimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QTcpSocket>

class CappedTcpServer;
class TcpWire;

// One client connection as the server behind the listener reads it: a stand-in socket that owns
// the real connection (the wire) and hands the reader only what is its turn, at the pace the
// client takes its replies. The pacing rule is the same on both ports; what a turn is (one HTTP
// request, whole WebSocket frames) is the business of the subclass (pacedsocket.h,
// pacedwebsocket.h).
//
// Reading: at most ReadChunkBytes are taken from the kernel per turn of the event loop;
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
// Time: while reply bytes wait for the client (unsent in the wire, or handed to the kernel and
// not yet seen taken), the client must take some of them within
// ConnectionLimits::unreadReplyIdleMs; a client taking a big reply slowly is not cut for it,
// unless its kernel grew its receive buffer while it read fast and so shows its reading too
// seldom (see there).
// What it took is what left the kernel: what the wire handed it less what it still holds for the
// client (TcpWire::kernelUnsent), not when the kernel next had room for more (it wakes the
// wire's writes only once a good part of its buffer is free, which a slow reader of megabytes of
// buffers reaches after minutes). The kernel is asked at the first sweep after bytes went to it,
// then every quarter of the unread-reply time (at most every second) while some wait; the time
// runs from the last look that saw the figure grow. Other limits are the subclass's
// (turnDeadlineMs).
//
// Ending: a connection ends in order (finish: the reader's disconnectFromHost, a quiet expiry,
// the end of the client's bytes where the subclass says so) or with a reset (cut: refusals
// past their grace, faults, replies left untaken). An orderly end hands the reader nothing more,
// writes nothing more, and reads and drops what the client still sends (a close with unread
// bytes would reset the connection and throw away what the kernel still holds for the client);
// once the written bytes are in the kernel it sends the end of the stream behind them and waits
// while the client takes them: the connection closes once the kernel holds none and the client
// closed (or had closingGraceMs to), and is cut once the client took none of its replies for the
// unread-reply time (counted from when it last took some, before the end as well). The kernel
// is asked only when a deadline passes or the client closes. An answer that is partly written
// (answerUnderWay) never ends in order: it is cut, so a body ended by the close never looks
// complete.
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

    // What running out of time ended, for the listener to count.
    enum class Expiry { Quiet, Timeout, UnreadReplies };

    // Takes ownership of wire (open).
    PacedConnection(TcpWire *wire, CappedTcpServer *listener);
    ~PacedConnection() override;

    TcpWire *wire() const { return m_wire; }

    // Writes bytes to the wire sharing them (QIODevice::write of a QByteArray keeps a big array
    // as it is; through writeData it would be copied, and a big reply's copy held the GUI thread
    // for a fifth of a second). Nothing once the connection is ending (or refused).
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
    // Ends the connection in order (see Ending above); an answer partly written is cut instead.
    void finish();
    // Ending in order (or refused): nothing more is handed on or written.
    bool isEnding() const { return m_ending; }

    // When the connection's time is up (ms on the listener's clock; 0: no limit now).
    qint64 deadlineMs();
    // The time is up: ends the connection, or waits on (a client still taking what the kernel
    // holds for it); says what ended it.
    Expiry expire();
    // For tests, which step the listener's clock by hand and work out when the cut is due: when
    // the client was last seen taking reply bytes, or replies began to wait (listener's clock).
    qint64 lastTakenMs() const { return m_lastTakenMs; }

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void disconnectFromHost() override;

protected:
    // The subclass's limits while the connection is open and not ending (the time to take
    // waiting replies is the base's), and whether running out of them is the client's fault or a
    // quiet end.
    virtual qint64 turnDeadlineMs() = 0;
    virtual bool turnExpiryIsFault() const = 0;
    // The client shut its sending side (nothing more will come); it may still read.
    virtual void inputEnded() = 0;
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

    // Takes a chunk of what the kernel holds while the read-ahead allows; reading stays on only
    // while it does.
    void take();
    // Once, in a later turn of the event loop: nextTurn.
    void serveLater();
    // Makes the stream up to streamEnd readable and tells the reader (readyRead).
    void handOn(qint64 streamEnd);
    bool handingOn() const { return m_handingOn; }
    // The client shut its sending side, and everything it sent was taken.
    bool atInputEnd() const;
    // The client's unsent replies fill its reply window: nothing is handed on meanwhile.
    bool repliesFillWindow() const;
    // Reply bytes wait for the client: unsent in the wire, or in the kernel as far as known.
    bool repliesWait() const;
    // When the last reply bytes left for the kernel (the wire's unsent bytes reached 0); 0 while
    // some wait.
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
    void onWireReadable();
    void onWireWritten(qint64 bytes);
    void onWireInputFinished();
    void onWireDisconnected();
    void noteWrite();
    // Stops handing on and writing; reads and drops what the client sends; ends the output in
    // order behind what is written.
    void beginEnding();
    // The output is shut: from now on the kernel is asked how much the client has still to take.
    void startDraining();
    // Asks the kernel; closes, cuts or waits on.
    Expiry checkDraining();
    // While replies wait: when the kernel is asked next how much the client took; 0 when none
    // wait.
    qint64 unreadRepliesDeadlineMs() const;
    // Asks the kernel how much the client took; false when it took none of its waiting replies
    // for the unread-reply time.
    bool clientTakes();

    TcpWire *m_wire;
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
    bool m_ending = false; // ending in order, or refused
    bool m_draining = false; // ending, its output shut behind everything written
    qint64 m_allTakenMs = 0; // the kernel was first seen to hold nothing; 0 before
    qint64 m_nextCheckMs = 0; // while draining, when the kernel is asked next
    bool m_handingOn = false; // the reader handles what was just handed on
    bool m_serveQueued = false;
    qint64 m_lastTakenMs = 0; // the client last took reply bytes, or replies began to wait
    bool m_kernelMayHold = false; // bytes went to the kernel since it was seen holding none
    bool m_lookDue = false; // bytes went to the kernel since it was last asked
    qint64 m_takenAtLook = -1; // what the client had taken at the last look; -1 before
    qint64 m_lookMs = 0; // when the kernel was last asked
    qint64 m_allSentMs = 0; // the wire's unsent bytes last reached 0; -1 while some wait
    qint64 m_written = 0;
};
